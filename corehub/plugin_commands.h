// Commands that plug-ins send the core through the functions it hands them (a processor's
// UpSetParam, a driver's UpSetParam, an alarm plug-in's SetParam, the work-mode callback) and
// that would stop, remove, reload or restart a plug-in instance or change the gate work mode.
// Such a command never runs on the thread that sends it: the core cannot tell which
// instance's thread is calling, and no instance may be made to wait for its own stop. It goes
// to the delayed-command queue, the sender gets the answer of an accepted command, and the
// queue's thread runs it later, unless the instance it was sent for is gone by then. What
// else plug-ins send runs as before. The contract as plug-ins see it is in kel/boundary.h,
// the queue in waiting_exec_proc.h, the command entry in set_param.h.
// Threads: the senders are any plug-in threads; the queued commands run on the queue's thread.
#pragma once

#include <string>

struct SetParmFields;

// What a command does to the plug-in hosts or the work mode.
struct HostCommand {
    enum class Kind {
        None,        // nothing of the kind: it runs as before
        WorkMode,    // "SETWORKMODE"
        Background,  // "BACKGROUNDRELOADCONF", "BACKGROUNDLOADUAC", "BACKGROUNDEQUIPCONF"
        Processor,   // "RELOAD" or "REMOVE" for external processors
        Alarm,       // "RELOAD" or "REMOVE" for alarm plug-ins
    };
    Kind kind = Kind::None;
    std::string proc;  // Processor, Alarm: the proc_code addressed as the hosts read it; "" all
    bool reload = false;  // Processor, Alarm: "RELOAD" (else "REMOVE")
};

// A command in the command entry's form (texts trimmed). Only system commands (equipment 0)
// are of the kind: the words above (the background ones and "SETWORKMODE" in exact case, as
// the entry compares them), and "ALARMPROC", "EXPROC", their pair forms and the
// processor-addressed forms when the instruction for the plug-in is "RELOAD" or "REMOVE" in
// any case. "RELOADCONF", "LOADUAC" and "EQUIPCONF" are not: they only queue their
// background command, wherever they run.
HostCommand ClassifyCommand(unsigned equip, const std::string& main, const std::string& minor,
                            const std::string& value);

// Code 10 of alarm plug-ins (SetParam): null texts count as empty; main, minor and value are
// trimmed. A command of the kind is queued and answered with the queue's answer (1 accepted,
// 0 refused or no queue); one for a proc_code that is neither loaded nor (for "RELOAD") a
// row of its table queues nothing and gets the command entry's answer for it ("ALARMPROC":
// 0; "EXPROC": 1, 0 without processor host). Anything else goes to the command entry at once.
int PluginSetParam(const char* user, unsigned sta, unsigned equip, const char* main,
                   const char* minor, const char* value);

// A command for the command entry that a plug-in hands to the queue as it is (a processor's
// system command, any type-0 command of a driver): queued with the instance it addresses
// remembered; one for an unknown proc_code is answered 1 as if queued, and nothing is queued.
// 0 without a queue.
int QueuePluginCommand(const std::string& user, unsigned sta, unsigned equip, const std::string& main,
                       const std::string& minor, const std::string& value);

// A type-1 command of a processor or a driver for the processor whose proc_code is target:
// "RELOAD" and "REMOVE" (any case) are queued (1; 0 without a queue), unless target is
// unknown (1, nothing queued); anything else runs at once (1). 0 without processor host.
int PluginProcessorCommand(unsigned target, const std::string& main, const std::string& minor,
                           const std::string& value);

// Queues the work mode word as "SETWORKMODE" (nothing without a queue).
void QueueWorkModeWord(unsigned mode);

// For the queue's thread: whether the instance a queued command was sent for is still the one
// loaded under its proc_code; when not, the command is logged as dropped and false returned.
bool StillAddressed(const SetParmFields& fields);
// For the queue's thread: a queued type-1 command, to the processor host.
void RunProcessorCommand(const SetParmFields& fields);
