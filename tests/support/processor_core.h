// ProcessorCore: the core's side of the processor boundary for tests, playing the functions the
// core hands to an external processor (kel/boundary.h, processor codes). A test sets what they
// answer and reads what the processor called; ProcessorHost (processor_host.h) hands them in.
//
//   ProcessorCore& core = ProcessorCore::instance();
//   core.clear();                                 // records gone, answers back to defaults
//   core.setUpSetParamResult(0);                  // what code 6 answers
//   ... run the processor ...
//   std::vector<RaisedEvent> e = core.events();   // code 11 calls, in order
//
// Provided: 6 UpSetParam, 7-10 the status words of equipment and points, 11 UpEvent, 12-15 the
// equipment updates, 17-22 the accounts (a small user table the test fills), 25/26 the gate
// work mode and 28 the service state. A further function joins the same way: the static
// function here, its setter and record, and its handIn in ProcessorHost's exchange.
// Threads: the processor calls these from any of its threads; every member takes the lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CTime;

namespace kel::test {

struct RaisedEvent {
    unsigned toSystem = 0;
    std::string json;
};

struct RaisedCommand {
    unsigned type = 0;
    std::string user;
    unsigned sta = 0;
    unsigned target = 0;
    std::string main;
    std::string minor;
    std::string value;
};

struct EquipUpdate {
    unsigned code = 0;  // the processor code used: 12 YC, 13 YX, 14 status, 15 event
    unsigned sta = 0;
    unsigned equip = 0;
    std::vector<float> yc;
    std::vector<unsigned char> yx;
    unsigned status = 0;   // status word (14) or event flags (15)
    std::string text;      // event text and extra, joined by "|" (15)
};

class ProcessorCore {
public:
    static ProcessorCore& instance();

    // Forgets every record and puts the answers back to their defaults.
    void clear();

    // ---- answers ---------------------------------------------------------------------------
    void setUpSetParamResult(int result);            // default 1
    void setUpEventResult(int result);               // default 1
    void setWorkMode(unsigned mode);                 // default 507 (0x1FB)
    void setServiceState(const std::string& json);   // default "[]"
    // Status words of codes 7-10, by equipment (the station is not compared). An equipment
    // never set answers 8 (unknown), a point never set 0x100 (no such point) without touching
    // the value.
    void setEquipStatus(unsigned equip, unsigned word);
    void setYC(unsigned equip, unsigned yc, float value, int status);
    void setYX(unsigned equip, unsigned yx, int state, int status);
    // Called for every code-6 command after it is recorded, outside the lock, on the
    // processor's thread; its result is code 6's answer. A test plays with it a core that runs
    // commands at once (a processor addressing itself) or is slow to answer. clear() drops it.
    using CommandHook = std::function<int(const RaisedCommand&)>;
    void setUpSetParamHook(CommandHook hook);
    // Called for every update of codes 12-15 after it is recorded, outside the lock, on the
    // processor's thread (a core busy with what it was fed). clear() drops it.
    using UpdateHook = std::function<void(const EquipUpdate&)>;
    void setUpdateHook(UpdateHook hook);
    // Accounts of codes 17-22: a user with a plain password, the user-context JSON code 18
    // answers, and the sheet paths code 19 grants (as asked, ".tvr" names). A credential is
    // accepted in the form its hash type names ("md5"/"MD5", "sm3"/"SM3": hex digests of the
    // password; anything else: the password itself). An empty password or credential never
    // matches.
    void setUser(const std::string& user, const std::string& password, const std::string& context,
                 const std::vector<std::string>& readable = {});
    void removeUser(const std::string& user);
    void setAuthFinger(long finger);  // default 1; a successful code 20 raises it by one

    // ---- records ---------------------------------------------------------------------------
    std::vector<RaisedEvent> events();
    std::vector<RaisedCommand> commands();
    std::vector<unsigned> workModeRequests();
    std::vector<EquipUpdate> updates();
    // How often code 17 (and code 18's credential check) asked; the paths code 19 was asked.
    unsigned credentialChecks();
    std::vector<std::string> readQueries();
    // The password a user has now (after code 20), "" for none.
    std::string password(const std::string& user);

    // ---- the functions handed to the processor (the core's shapes) ---------------------------
    static int UpSetParam(unsigned type, const char* user, unsigned sta, unsigned target,
                          const char* main, const char* minor, const char* value);
    static int UpEvent(unsigned toSystem, unsigned char* json, unsigned len);
    // Code 7: the low byte of the set word; code 8: the whole word.
    static unsigned UpGetEquipStatus(unsigned sta, unsigned equip);
    static unsigned UpGetEquipStatusEx(unsigned sta, unsigned equip);
    // Codes 9 and 10: the set status; the value or state is written unless the status has a
    // bit of 0x300 (as the core leaves it for a missing point or an invalid value).
    static int UpGetYCValue(unsigned sta, unsigned equip, unsigned yc, float& value);
    static int UpGetYXStatus(unsigned sta, unsigned equip, unsigned yx, int& state);
    static int UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count);
    static int UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count);
    static int UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status);
    static int UpdateEquipEvent(unsigned sta, unsigned equip, unsigned flags, CTime* time,
                                const char* text, const char* extra);
    static int BeLegalUser(const char* user, const char* credential, const char* hashType);
    static int GetUserContext(const char* user, const char* credential, const char* hashType, unsigned char* buf,
                              unsigned& len);
    static int PermitRead(const char* user, const char* path);
    static int ModiPwd(const char* user, const char* credential, const char* hashType, const char* newPassword);
    static long GetAuthFinger();
    static int BeUser(const char* user);
    // Records the request, stores the word and returns it.
    static unsigned UpdateGateWorkMode(unsigned mode);
    static unsigned GetGateWorkMode();
    // The set state, copied when not empty and shorter than size; its length either way.
    static unsigned UpGetServiceState(char* buf, unsigned size);

private:
    struct Account {
        std::string password;
        std::string context;
        std::vector<std::string> readable;
    };

    ProcessorCore() = default;
    void reset();
    void Record(EquipUpdate u);
    // Under the lock: the account when the credential matches.
    const Account* Legal(const char* user, const char* credential, const char* hashType);

    std::mutex m_lock;
    int m_upSetParamResult = 1;
    int m_upEventResult = 1;
    unsigned m_workMode = 0x1FB;
    std::string m_serviceState = "[]";
    CommandHook m_upSetParamHook;
    UpdateHook m_updateHook;
    std::map<unsigned, unsigned> m_equipStatus;
    std::map<std::pair<unsigned, unsigned>, std::pair<float, int>> m_ycs;
    std::map<std::pair<unsigned, unsigned>, std::pair<int, int>> m_yxs;
    std::map<std::string, Account> m_accounts;
    long m_authFinger = 1;
    unsigned m_credentialChecks = 0;
    std::vector<std::string> m_readQueries;
    std::vector<RaisedEvent> m_events;
    std::vector<RaisedCommand> m_commands;
    std::vector<unsigned> m_workModeRequests;
    std::vector<EquipUpdate> m_updates;
};

}  // namespace kel::test
