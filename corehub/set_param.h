// The command entry: SetParam and the one dispatcher impSetParam through which every
// set-parameter and system command of the gateway passes, with its helpers and the point and
// equipment value commands (SETC, SETX, SETE) it resolves. The dispatch order, equipment
// commands and messages are in set_param.cpp, the system commands (equipment 0) in
// system_commands.cpp, the value commands in value_commands.cpp.
// Threads: runs on the caller's thread and holds no lock of its own; it only ever tries the
// equipment lock and queues what would have to wait for it.
#pragma once

#include <functional>
#include <string>
#include <utility>

class CMsgRtn;

// Command flags of impSetParam.
constexpr unsigned kCmdNoRightCheck = 1;  // equipment command without the write-right test
constexpr unsigned kCmdResolved = 2;      // resolved from a command record: no SETC/SETX/SETE

// Null texts count as empty; main, minor and value are trimmed, the user is not. Calls
// impSetParam with command flags 0 and returns its result.
int SetParam(const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
             const char* value);
// The dispatcher; the texts are used as given. 1 when executed, forwarded or queued; 0 when
// refused, failed, not recognised or nothing was done; some commands give their executor's
// result.
int impSetParam(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                const std::string& minor, const std::string& value, unsigned flags);
// word + "-PAIR".
std::string cmdPair(const std::string& word);
// For "EXPROC[<n>]" or "EXPROC[<n>]-PAIR" (n without leading zero, exact case): n as text and
// whether "-PAIR" was there; otherwise "" and false.
std::pair<std::string, bool> exprocCmdCode(const std::string& main);

// The point and equipment value commands: the write right (whatever flags say), the command
// built from the point's or equipment's record, sent through impSetParam with kCmdResolved
// added; SetYC and SetYX then record and watch it. 0 when refused or nothing could be built.
int SetYC(const std::string& user, unsigned sta, unsigned equip, unsigned yc, float value, unsigned flags);
int SetYX(const std::string& user, unsigned sta, unsigned equip, unsigned yx, unsigned state, unsigned flags);
int SetE(const std::string& user, unsigned sta, unsigned equip, unsigned set, unsigned flags);

// The system commands: the chain for equipment 0 (system_commands.cpp). 0 for a word it does
// not know.
int SystemCommand(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                  const std::string& minor, const std::string& value);

// What the command entry reaches in the plug-in hosts and the configuration runtime. An empty
// member means the real function; tests put their own in to see what was asked.
struct CommandSeams {
    // CProcMng::DownPassSetParm: a command for the twin of a hot-standby pair.
    std::function<int(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                      const std::string& minor, const std::string& value)>
        downPass;
    // CProcMng::SetParm: a command for the external processor proc ("" for all).
    std::function<int(const std::string& proc, const std::string& main, const std::string& minor,
                      const std::string& value, CMsgRtn* msgs)>
        procSetParm;
    // CAlarmProc::SetParm: a command for the alarm plug-in proc ("" for all).
    std::function<int(const std::string& proc, const std::string& command, CMsgRtn* msgs)> alarmSetParm;
    // The configuration reload of "BACKGROUNDRELOADCONF" with minor on station sta ("RESTART":
    // the daemon's exit request).
    std::function<void(const std::string& minor, unsigned sta)> reload;
    // The equipment configuration change minor ("UPDATE_EQUIP", "ADD_EQUIP", "RMV_EQUIP")
    // with the item list; 1 when every item was applied.
    std::function<int(const std::string& minor, const std::string& items)> equipConf;
};
// Installs seams (tests); CommandSeams{} brings back the real functions.
void SetCommandSeams(CommandSeams seams);
// The seams in force, with the real function for every member left empty.
CommandSeams CurrentCommandSeams();
