// CExProcApp: the frame every external processor stands on (the web plug-in, the pair
// plug-in, the report and schedule processors). Over CModuleApp (module name, logger front,
// pool client, INI document) it adds the processor's row (proc_code, proc_name, proc_parm),
// the debug flag, the numbered message table, the recursive entry lock, the exit command run
// at unload, the processor's own events, and the entry points the core calls through
// Dispatch (common/exproc_dispatch.h) in their reference form, driving one manager object.
//
// How a processor uses it:
//   - derive its application class from CExProcApp and return it from CreateModuleApp()
//     (module_app.h); in the constructor call SetMessages() with its table and, where its ids
//     differ, SetFrameTexts() and SetOwnEventStyle();
//   - derive its manager from CExProcManager and return a new one from CreateManager(): the
//     frame creates it at Initialize, starts, stops and releases it, and hands it events and
//     equipment changes;
//   - override InitParms() (or only ApplyParms()) for its own proc_parm keys and row look-up;
//     override Init() (with the parts InitLog, InitPool, InitIni of module_app.h it needs) and
//     Release() when it needs fewer parts or owns more objects; override an entry point
//     (Initialize, SetParm, OtherCommand, OnEvent, ...) where it behaves otherwise, reusing
//     Reload(), EquipConf(), UnknownCommand();
//   - its dispatch.cpp answers with AnswerExProcDispatch (plus its own codes) and exports
//     ProcEvent through ExProcEventEntry when it watches events.
//
// Threads: the core calls the entry points from its lifecycle and command threads and
// ProcEvent from its delivery thread; each entry point that touches the manager holds the
// entry lock (recursive, since "RELOAD" runs Stop, ReleaseAll, Initialize and Start inside
// it). The manager's own threads (and an HTTP kit's workers) never take the entry lock. Lock
// order: entry lock, then the manager's locks. Debug flag, station number and exit command
// may be read and written from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/database_return.h"
#include "common/message_catalogue.h"
#include "common/module_app.h"

class CEventItem;
class CMsgRtn;
namespace Json {
class Value;
}

// What the frame drives between Initialize and ReleaseAll. Created by CExProcApp's
// CreateManager, always under the entry lock; destroyed after Stop and ReleaseAll.
class CExProcManager {
public:
    virtual ~CExProcManager() = default;
    // Loads what the processor works on: 0 success, -1 failure (explanations into rtn, which
    // may be null).
    virtual int Initialize(unsigned sta, CMsgRtn* rtn) = 0;
    // Starts the manager's threads (stopping any that run first).
    virtual void Start(CMsgRtn* rtn) = 0;
    // Returns only after every thread of the manager has ended. May come more than once.
    virtual void Stop() = 0;
    // While any thread of the manager exists.
    virtual bool Started() const = 0;
    // Frees what Initialize loaded; the manager may be initialised again afterwards.
    virtual void ReleaseAll() = 0;
    // A run-time equipment change ("EQUIPCONF"): 0 when it changed something, -1 otherwise.
    virtual int EquipConf(const std::string& minor, const std::string& value, CMsgRtn* rtn);
    // One event the processor watches; the manager keeps its own copy if it keeps one.
    virtual void AddEvent(const CEventItem& event);
};

// Ids, in the processor's message table, of the texts the frame itself formats.
struct ExProcTexts {
    int parmError = 105;        // "\"%s\"参数设置错误": Initialize could not read the settings
    int unknownCommand = 106;   // "\"%s\"不支持该命令:%s": SetParm with an unknown instruction
    int supplierNote = 104;     // "proc" text of every event the processor raises itself
    int unknownCommandResult = -1;  // what SetParm returns for an unknown instruction
};

// The fields of the events the processor raises itself (ReportEvent).
struct OwnEventStyle {
    uint8_t level = 4;
    uint32_t alarmscheme = 15;
    uint32_t flag = 0;  // flag word, e.g. an event type
};

class CExProcApp : public CModuleApp {
public:
    static constexpr unsigned kConnectTimeoutMs = 8000;

    CExProcApp();
    // Stops and frees a manager that is still there, then Release().
    ~CExProcApp() override;

    // CModuleApp::Release (pool client, INI document, logger front), then the exit command:
    // "shutdown" starts "shutdown -P now", any other non-empty command "reboot", each detached
    // in a new session with its output discarded; the command is then cleared.
    void Release() override;

    // ---- entry points in their reference form (the web plug-in's); virtual so that a
    //      processor that behaves otherwise overrides one and reuses the pieces below -------
    // Station kept (first call only); -1 for a null rtn; rtn cleared; InitParms (false: the
    // parameter-error text with the proc name into rtn, -1); under the entry lock the old
    // manager is stopped, released and deleted and a new one created and initialised: its
    // result (0 without a manager).
    virtual int Initialize(unsigned sta, unsigned proc_code, CMsgRtn* rtn);
    // The two forms the core calls (exproc_dispatch.cpp): code 0 with the row's proc_code,
    // and code 1 without, which a host that does not ask for code 0 calls. Each runs
    // Initialize; InitParms then finds the row by that proc_code, or by this module's file
    // name (the first by proc_code), and later reloads find it the same way.
    // A load that fails because the database does not answer waits for it (AwaitDatabase) and
    // gives 0, so that the core keeps the processor and its Start takes effect once loaded.
    int InitializeByCode(unsigned sta, unsigned proc_code, CMsgRtn* rtn);
    int InitializeByModule(unsigned sta, CMsgRtn* rtn);
    // Under the entry lock, the manager's Start / Stop when one exists; 0. While the load waits
    // for the database, Start does nothing: the wait's load starts what the core started.
    virtual int Start(CMsgRtn* rtn);
    virtual int Stop();
    // The core's own Start, Stop and ReleaseAll (the entry points handed out through Dispatch):
    // each notes whether the core wants the processor running, then runs Start, Stop, or the
    // end of a wait for the database and ReleaseAll. That note, not the manager's threads,
    // decides whether a "RELOAD" or the wait's load starts the processor: the Start and Stop
    // that a reload runs inside itself (and a processor's own release step) leave it as it is,
    // so a reload that failed and left nothing running does not make the next one forget that
    // the core had started the processor.
    int CoreStart(CMsgRtn* rtn);
    int CoreStop();
    int CoreReleaseAll();
    // The core started the processor and has neither stopped nor released it since.
    bool StartedByCore() const { return m_coreStarted.load(); }
    // main compared without regard to case: "RELOAD" Reload(); "DEBUGON"/"DEBUGOFF" the debug
    // flag, 0; "EQUIPCONF" EquipConf(); anything else OtherCommand().
    virtual int SetParm(const std::string& main, const std::string& minor, const std::string& value,
                        CMsgRtn* rtn);
    // An instruction other than those four; reference form: UnknownCommand().
    virtual int OtherCommand(const std::string& main, const std::string& minor, const std::string& value,
                             CMsgRtn* rtn);
    // Under the entry lock: the manager's ReleaseAll, then it is deleted; 0.
    virtual int ReleaseAll();
    // 0 for a null or empty text or one that is no event; else OnEvent of the parsed event.
    int ProcEvent(const char* json, unsigned len);
    // Reference form: an event whose alarmscheme has bit value 1 goes, under the entry lock,
    // to the manager: 1; otherwise 0.
    virtual int OnEvent(const CEventItem& event);

    // Under the entry lock: a wait for the database ends; Stop, ReleaseAll, Initialize with the
    // kept station and proc code, and Start when Initialize gave 0 and the core has started the
    // processor (StartedByCore: whatever an earlier reload that failed left behind; one the
    // core has not started, or has stopped, is only loaded). When Initialize failed because the
    // database did not answer, the load waits for the database (AwaitDatabase). The result of
    // Initialize.
    int Reload(CMsgRtn* rtn);
    // Under the entry lock: the manager's EquipConf, or 0 without a manager.
    int EquipConf(const std::string& minor, const std::string& value, CMsgRtn* rtn);
    // The unknown-command text (proc name, main) into rtn; the processor's result for it.
    int UnknownCommand(const std::string& main, CMsgRtn* rtn);

    // ---- a load that found no database --------------------------------------------------------
    // After a load for station sta that failed (Initialize gave non-zero), under the entry lock:
    // when there is a pool client and the load's row read found no server (even when the
    // database has answered again since), or the database does not answer now, the load is
    // tried again in
    // the background every [PARAMETER] DB_RETRY_SECONDS (10 s), with a warning in the module's
    // log when the wait begins and when the database is back; once it answers, Initialize for
    // sta and, when the core has started the processor by then (StartedByCore), Start; true. A
    // load that fails again with the database there ends the wait: its texts are logged and
    // raised as the processor's own events. False otherwise: the failure is the
    // configuration's and is reported as it is.
    bool AwaitDatabase(unsigned sta);
    // Ends a wait (its worker joined); safe under the entry lock.
    void StopDatabaseWait();
    // While a load waits for the database (Start then starts nothing: the wait's load starts
    // the processor when the core has started it).
    bool AwaitingDatabase() const { return m_awaiting.load(); }

    // ---- settings -------------------------------------------------------------------------
    // Reference form: stores proc_code, reads the row by proc_code (ReadProcRowByCode), or by
    // module name after InitializeByModule (ReadProcRowByModule), and applies a proc_parm that
    // parses as a JSON object (ApplyParms). Always true.
    virtual bool InitParms(unsigned proc_code);
    // Default: "debug" when it is a boolean.
    virtual void ApplyParms(const Json::Value& parms);
    // The exproc row of proc_code (bound, connection within 8000 ms): the proc name is stored
    // and parm receives proc_parm; false without a pool client, connection or row, or after
    // an SQL error (printed with unit "exproc", function "InitParms").
    bool ReadProcRowByCode(unsigned proc_code, std::string& parm);
    // The first row (by proc_code) whose proc_module is this module's file name: proc name
    // and proc code stored, parm receives proc_parm.
    bool ReadProcRowByModule(std::string& parm);
    // The last of those two reads found no server (no connection, or one the server failed):
    // it says nothing of the row, and a load that fails after it waits for the database.
    bool RowReadFoundNoServer() const { return m_rowFoundNoServer.load(); }
    // Parses text as a JSON object; false for empty text, a parse error or another type.
    static bool ParseParmObject(const std::string& text, Json::Value& out);
    // Readers of one key: the field changes only when the key is present with that type.
    // ReadUnsignedKey raises a smaller value to floor.
    static bool ReadUnsignedKey(const Json::Value& obj, const char* key, uint32_t& field,
                                uint32_t floor = 0);
    static bool ReadBoolKey(const Json::Value& obj, const char* key, bool& field);
    static bool ReadStringKey(const Json::Value& obj, const char* key, std::string& field);
    // [PATH] SETTING of the INI file + "/" (when missing) + "setting.json"; "" when unset.
    std::string getSettingFile() const;
    // The pool client's identifier quoting (throws before the first connection).
    std::string escapeId(const std::string& id) const;

    // ---- texts, debug output, events ---------------------------------------------------------
    std::string LoadString(int id) const;
    // The text of id as the printf format of the arguments.
    std::string Format(int id, ...) const;
    const ExProcTexts& FrameTexts() const { return m_texts; }
    // When debug is on and the text is not empty: the text, as it is, at debug level.
    void OutputDebugMsg(const std::string& text) const;
    // The processor's own event through the core's UpEvent (route 1): identify "S<sta>_<module
    // name>", the event style's level, scheme and flag, time now, text (prefixed with the proc
    // name and ":" when asked), "proc" = the supplier note. False when the core gave no
    // UpEvent or did not take the event. station 0 means the kept station.
    bool ReportEvent(const std::string& text, bool withProcName, unsigned station = 0) const;

    // ---- accessors ----------------------------------------------------------------------------
    unsigned GetProcCode() const { return m_procCode.load(); }
    std::string GetProcName() const;
    bool isDebug() const { return m_debug.load(); }
    void SetDebug(bool on) { m_debug.store(on); }
    // The station of the first Initialize (0 before it).
    unsigned LocalStaNo() const { return m_localSta.load(); }
    // Replaces the exit command ("shutdown" or "reboot") run when the module is unloaded.
    void appendExitCmd(const std::string& command);
    std::string GetExitCmd() const;
    void enterCriticalSection() { m_entryLock.lock(); }
    void leaveCriticalSection() { m_entryLock.unlock(); }
    std::recursive_mutex& EntryLock() { return m_entryLock; }
    // The current manager (null while none exists). Safe under the entry lock, and on the
    // manager's own threads (which end before it is deleted).
    CExProcManager* Manager() const { return m_manager.load(); }
    template <class T>
    T* ManagerAs() const
    {
        return static_cast<T*>(Manager());
    }

protected:
    // The warning "Open config file failed", without the path.
    void LogIniLoadFailure(const std::string& path) const override;
    // Default: no manager; the entry points then act on nothing.
    virtual std::unique_ptr<CExProcManager> CreateManager();
    // The message table; its texts 121 and 122, when present, become the load-failure texts.
    void SetMessages(MessageTable texts);
    void SetFrameTexts(const ExProcTexts& texts) { m_texts = texts; }
    void SetOwnEventStyle(const OwnEventStyle& style) { m_eventStyle = style; }
    void SetProcCode(unsigned code) { m_procCode.store(code); }
    void SetProcName(const std::string& name);
    // Stops, releases and deletes the manager (under the entry lock).
    void DropManager();
    // Under the entry lock: DropManager, then a new manager from CreateManager, initialised:
    // its result (0 without a manager).
    int ReplaceManager(unsigned sta, CMsgRtn* rtn);
    // Reload with the processor's own release step (in place of ReleaseAll) and station.
    int ReloadWith(CMsgRtn* rtn, unsigned sta, const std::function<void()>& release);

private:
    // The core's load through code 0 or 1, with the wait for the database.
    int InitializeFromCore(unsigned sta, unsigned proc_code, CMsgRtn* rtn);
    // The wait's load, on its worker: Initialize (and Start) under the entry lock.
    CDatabaseReturn::Load LoadOnDatabaseReturn();

    std::atomic<unsigned> m_procCode{0};
    mutable std::mutex m_textLock;  // proc name and exit command
    std::string m_procName;
    std::string m_exitCmd;
    std::atomic<bool> m_debug{false};
    std::atomic<unsigned> m_localSta{0};
    std::atomic<bool> m_rowByModule{false};
    std::atomic<bool> m_rowFoundNoServer{false};  // RowReadFoundNoServer
    std::recursive_mutex m_entryLock;
    std::atomic<CExProcManager*> m_manager{nullptr};
    // Made anew for each wait, under the entry lock, its worker ended first.
    std::unique_ptr<CDatabaseReturn> m_databaseReturn;
    std::atomic<bool> m_awaiting{false};
    std::atomic<bool> m_coreStarted{false};  // StartedByCore
    // The station the waiting load is for: the one its caller gave (a processor with an
    // Initialize of its own may never set LocalStaNo).
    std::atomic<unsigned> m_awaitSta{0};
    MessageTable m_messages;
    ExProcTexts m_texts;
    OwnEventStyle m_eventStyle;
};

// The module's application object as a processor frame (null outside its lifetime).
CExProcApp* getExProcApp();

// The application object's escapeId of id (id as it is without an application object). Like
// escapeId, only after the pool client's first connection.
std::string ExProcQuotedId(const std::string& id);

// Adds text to rtn (when not null), cut at a UTF-8 character boundary to the 127 bytes a slot
// holds.
void AddMsgCut(CMsgRtn* rtn, const std::string& text);
