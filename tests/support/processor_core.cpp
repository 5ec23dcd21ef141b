// The recording core side of the processor boundary (see processor_core.h).
#include "processor_core.h"

#include <cstring>

#include "common/digest.h"
#include "common/string_util.h"

namespace kel::test {

namespace {

// Turns a C string from the processor into a std::string. A null pointer becomes an empty string,
// so every recorder and lookup below can take null arguments without a check of its own.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

// A function-local static, built on first use and shared by the whole process. The static
// functions handed to the processor have no object, so they reach the state through this.
ProcessorCore& ProcessorCore::instance()
{
    static ProcessorCore core;
    return core;
}

void ProcessorCore::clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // reset() takes no lock of its own, so clear() holds it here. The values written there agree
    // with the member initializers in the header.
    reset();
}

void ProcessorCore::reset()
{
    m_upSetParamResult = 1;
    m_upEventResult = 1;
    m_workMode = 0x1FB;
    m_serviceState = "[]";
    // Dropping the hooks means a hook set by one test never runs in a later test once it calls
    // clear().
    m_upSetParamHook = nullptr;
    m_updateHook = nullptr;
    m_equipStatus.clear();
    m_ycs.clear();
    m_yxs.clear();
    m_accounts.clear();
    m_authFinger = 1;
    m_credentialChecks = 0;
    m_readQueries.clear();
    m_events.clear();
    m_commands.clear();
    m_workModeRequests.clear();
    m_updates.clear();
}

void ProcessorCore::setUpSetParamResult(int result)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_upSetParamResult = result;
}

void ProcessorCore::setUpEventResult(int result)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_upEventResult = result;
}

void ProcessorCore::setWorkMode(unsigned mode)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_workMode = mode;
}

void ProcessorCore::setServiceState(const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_serviceState = json;
}

void ProcessorCore::setUpSetParamHook(CommandHook hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_upSetParamHook = std::move(hook);
}

void ProcessorCore::setUpdateHook(UpdateHook hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_updateHook = std::move(hook);
}

void ProcessorCore::Record(EquipUpdate u)
{
    // The hook is copied out under the lock and called only after the lock is released. A hook can
    // then call back into the core (read updates(), change answers) without deadlocking on the
    // non-recursive mutex. The update is always recorded before the hook sees it.
    UpdateHook hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_updates.push_back(u);
        hook = m_updateHook;
    }
    if (hook)
        hook(u);
}

void ProcessorCore::setEquipStatus(unsigned equip, unsigned word)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_equipStatus[equip] = word;
}

void ProcessorCore::setYC(unsigned equip, unsigned yc, float value, int status)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Setting the same (equip, point) pair again overwrites the earlier value and status. The
    // station is not part of the key.
    m_ycs[{equip, yc}] = {value, status};
}

void ProcessorCore::setYX(unsigned equip, unsigned yx, int state, int status)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_yxs[{equip, yx}] = {state, status};
}

void ProcessorCore::setUser(const std::string& user, const std::string& password, const std::string& context,
                            const std::vector<std::string>& readable)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An existing user is replaced whole, so a password changed by ModiPwd is lost when setUser
    // runs for that user again.
    m_accounts[user] = Account{password, context, readable};
}

void ProcessorCore::removeUser(const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_accounts.erase(user);
}

void ProcessorCore::setAuthFinger(long finger)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_authFinger = finger;
}

unsigned ProcessorCore::credentialChecks()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_credentialChecks;
}

std::vector<std::string> ProcessorCore::readQueries()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Each record getter returns a copy taken under the lock. The test can read it while processor
    // threads keep appending.
    return m_readQueries;
}

std::string ProcessorCore::password(const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_accounts.find(user);
    // An unknown user and a user set with an empty password both give "".
    return it != m_accounts.end() ? it->second.password : std::string();
}

std::vector<RaisedEvent> ProcessorCore::events()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
}

std::vector<RaisedCommand> ProcessorCore::commands()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_commands;
}

std::vector<unsigned> ProcessorCore::workModeRequests()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_workModeRequests;
}

std::vector<EquipUpdate> ProcessorCore::updates()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_updates;
}

int ProcessorCore::UpSetParam(unsigned type, const char* user, unsigned sta, unsigned target,
                              const char* main, const char* minor, const char* value)
{
    ProcessorCore& core = instance();
    // The arguments are copied into owned strings before the lock is taken. The record therefore
    // outlives the processor's buffers, and null arguments become empty fields.
    RaisedCommand command{type, Text(user), sta, target, Text(main), Text(minor), Text(value)};
    CommandHook hook;
    {
        std::lock_guard<std::mutex> lock(core.m_lock);
        // The command is recorded before the answer is decided, so commands() already lists a
        // command whose hook is still running.
        core.m_commands.push_back(command);
        // Without a hook the fixed result is answered while the lock is still held. With a hook,
        // the answer comes from a copy called after the lock is released. A slow hook then does
        // not stall other processor threads calling into the core, and the hook may itself call
        // the setters.
        if (!core.m_upSetParamHook)
            return core.m_upSetParamResult;
        hook = core.m_upSetParamHook;
    }
    return hook(command);
}

int ProcessorCore::UpEvent(unsigned toSystem, unsigned char* json, unsigned len)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    // The JSON is taken as exactly len bytes, not up to a terminator, so the bytes are kept as
    // sent. A null pointer records an empty string and len is ignored.
    core.m_events.push_back({toSystem, json != nullptr ? std::string(reinterpret_cast<char*>(json), len) : ""});
    return core.m_upEventResult;
}

unsigned ProcessorCore::UpGetEquipStatus(unsigned sta, unsigned equip)
{
    // The full word is masked to its low byte: a word 0x1234 set for the equipment answers 0x34.
    // An unset equipment answers 8 here and in code 8.
    return UpGetEquipStatusEx(sta, equip) & 0xFFu;
}

// The station argument is unnamed and unused, so an equipment number matches whatever station the
// processor asks about.
unsigned ProcessorCore::UpGetEquipStatusEx(unsigned, unsigned equip)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    auto it = core.m_equipStatus.find(equip);
    return it != core.m_equipStatus.end() ? it->second : 8u;
}

namespace {

// The status of a set point, its value written unless the status says there is none.
template <class Map, class V>
int PointWord(const Map& points, unsigned equip, unsigned no, V& value)
{
    auto it = points.find({equip, no});
    if (it == points.end())
        return 0x100;
    // If the stored status has bit 0x100 or 0x200 set, the caller's value is left untouched. For
    // example, status 0x200 returns 0x200 without writing, while status 0x001 writes the stored
    // value and returns 1. A missing point returns 0x100 and writes nothing.
    if ((it->second.second & 0x300) == 0)
        value = it->second.first;
    return it->second.second;
}

}  // namespace

int ProcessorCore::UpGetYCValue(unsigned, unsigned equip, unsigned yc, float& value)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    // The map lookup in PointWord runs under the core's lock. Codes 9 and 10 share it and differ
    // only in the map and the value type.
    return PointWord(core.m_ycs, equip, yc, value);
}

int ProcessorCore::UpGetYXStatus(unsigned, unsigned equip, unsigned yx, int& state)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    return PointWord(core.m_yxs, equip, yx, state);
}

int ProcessorCore::UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count)
{
    ProcessorCore& core = instance();
    EquipUpdate u;
    // The code field records which update function was called, so updates() tells codes 12-15
    // apart.
    u.code = 12;
    u.sta = sta;
    u.equip = equip;
    // The values are copied from the processor's array, so the array may be reused once the call
    // returns. With a null array, count is ignored and no values are recorded.
    if (values != nullptr)
        u.yc.assign(values, values + count);
    // Record takes the lock itself and calls the update hook after releasing it, so this function
    // holds no lock.
    core.Record(std::move(u));
    return 0;
}

int ProcessorCore::UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count)
{
    ProcessorCore& core = instance();
    EquipUpdate u;
    u.code = 13;
    u.sta = sta;
    u.equip = equip;
    if (states != nullptr)
        u.yx.assign(states, states + count);
    // Each update function answers 0 whatever the hook does.
    core.Record(std::move(u));
    return 0;
}

int ProcessorCore::UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status)
{
    ProcessorCore& core = instance();
    EquipUpdate u;
    u.code = 14;
    u.sta = sta;
    u.equip = equip;
    u.status = status;
    core.Record(std::move(u));
    return 0;
}

int ProcessorCore::UpdateEquipEvent(unsigned sta, unsigned equip, unsigned flags, CTime*,
                                    const char* text, const char* extra)
{
    ProcessorCore& core = instance();
    EquipUpdate u;
    u.code = 15;
    u.sta = sta;
    u.equip = equip;
    u.status = flags;
    // The text and extra are joined with "|" even when one is null. For example, text "trip" with
    // a null extra gives "trip|". The time argument is not read.
    u.text = Text(text) + "|" + Text(extra);
    core.Record(std::move(u));
    return 0;
}

const ProcessorCore::Account* ProcessorCore::Legal(const char* user, const char* credential, const char* hashType)
{
    // The caller must already hold m_lock. Every call is counted, including unknown users and
    // failed matches, and code 18's checks count too.
    ++m_credentialChecks;
    auto it = m_accounts.find(Text(user));
    if (it == m_accounts.end())
        return nullptr;
    const std::string form = Text(hashType);
    const std::string& pw = it->second.password;
    if (pw.empty() || Text(credential).empty())
        return nullptr;  // as the core: an empty password is no password
    // Any hash type other than the four below compares the plain password; this includes a null or
    // empty type.
    std::string expected = pw;
    // md5_encode receives the form itself. For "SM3", the upper-case digest is made here by
    // upper-casing the hex string.
    if (form == "md5" || form == "MD5")
        expected = md5_encode(pw, form);
    else if (form == "sm3")
        expected = Sm3Hex(pw);
    else if (form == "SM3")
        expected = str_toupper(Sm3Hex(pw));
    // The pointer refers to the entry inside m_accounts. It is used only while the caller still
    // holds the lock.
    return Text(credential) == expected ? &it->second : nullptr;
}

int ProcessorCore::BeLegalUser(const char* user, const char* credential, const char* hashType)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    return core.Legal(user, credential, hashType) != nullptr ? 1 : 0;
}

int ProcessorCore::GetUserContext(const char* user, const char* credential, const char* hashType,
                                  unsigned char* buf, unsigned& len)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    const Account* account = core.Legal(user, credential, hashType);
    if (account == nullptr) {
        len = 0;
        return 0;
    }
    const auto n = static_cast<unsigned>(account->context.size());
    // The context is copied with its terminator only when it fits strictly inside len. A
    // 10-character context needs len of at least 11; it then returns 11 and leaves len as it was.
    // Otherwise, including for a null buffer, len is set to 11 and 0 is returned so the processor
    // can ask again. A failed credential sets len to 0.
    if (buf != nullptr && n < len) {
        std::memcpy(buf, account->context.c_str(), n + 1);
        return static_cast<int>(n + 1);
    }
    len = n + 1;
    return 0;
}

int ProcessorCore::PermitRead(const char* user, const char* path)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    // Every asked path is recorded before the user is looked up, so readQueries() also holds
    // queries for unknown users.
    core.m_readQueries.push_back(Text(path));
    auto it = core.m_accounts.find(Text(user));
    if (it == core.m_accounts.end())
        return 0;
    // Paths are matched by exact string equality, with no prefix or case folding.
    for (const std::string& p : it->second.readable)
        if (p == Text(path))
            return 1;
    return 0;
}

int ProcessorCore::ModiPwd(const char* user, const char* credential, const char* hashType, const char* newPassword)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    if (core.Legal(user, credential, hashType) == nullptr)
        return 0;
    // operator[] finds the user that Legal has just matched, so no new account is created here.
    core.m_accounts[Text(user)].password = Text(newPassword);
    ++core.m_authFinger;  // the core reloads its accounts after a change
    return 1;
}

long ProcessorCore::GetAuthFinger()
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    return core.m_authFinger;
}

int ProcessorCore::BeUser(const char* user)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    return core.m_accounts.count(Text(user)) != 0 ? 1 : 0;
}

unsigned ProcessorCore::UpdateGateWorkMode(unsigned mode)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    // Every request is recorded, even one that repeats the current mode. The mode is stored and
    // echoed back without any check.
    core.m_workModeRequests.push_back(mode);
    core.m_workMode = mode;
    return mode;
}

unsigned ProcessorCore::GetGateWorkMode()
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    return core.m_workMode;
}

unsigned ProcessorCore::UpGetServiceState(char* buf, unsigned size)
{
    ProcessorCore& core = instance();
    std::lock_guard<std::mutex> lock(core.m_lock);
    const auto length = static_cast<unsigned>(core.m_serviceState.size());
    // The state is copied only when it is non-empty and strictly shorter than size, so the
    // terminator fits: "[]" needs size 3 or more. The length is returned either way. A caller
    // whose buffer was too small sees a length of at least size, and an empty state returns 0 with
    // buf untouched.
    if (buf != nullptr && length != 0 && length < size)
        std::memcpy(buf, core.m_serviceState.c_str(), length + 1);
    return length;
}

}  // namespace kel::test
