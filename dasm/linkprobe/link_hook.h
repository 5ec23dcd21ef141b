// The two forms of the byte-link layer and the hook through which its modem form reaches the
// module that uses it. The links are in communication.h and the files it names; this header
// has no code. The alarm plug-in fills the hook: the link layer knows neither its message
// table nor its logger, and the link test tool, which has neither, passes no hook.
#pragma once

#include <string>

namespace linklayer {

// Probe, the link test tool's form:
//   - two link strings: a serial device, or a TCP address that wins when it is one;
//   - Start connects a TCP link and fails when nothing answers;
//   - serial reads take what is there at once (no first-byte wait) and fill the buffer with
//     the gap given to CreateCommunication; one history block per ReadBytes;
//   - TCP reads wait 2 ms once;
//   - a TCP write that cannot reconnect writes "fail to open the linkage: <name>" on standard
//     error; serial library errors are swallowed.
// Modem, the alarm plug-in's form (its GSM modem speaks AT commands):
//   - one link string;
//   - Start only prepares a TCP link, which connects on its first write;
//   - serial reads poll 500 ms for the first bytes, every 10 ms, then fill the buffer while
//     pieces come less than 20 ms apart; each piece is its own history block;
//   - TCP reads wait 800 ms for the first bytes, then 20 ms for each further piece;
//   - failed TCP connections are counted against DCN: the DCN-th in a row is reported with
//     message 106, the next success with 107 (debug messages);
//   - the first serial library error of a link prints the library's text on standard output
//     and logs message 108 as a warning, later ones log 108 as a debug message;
//   - with the trace flag set, every block and every empty read is logged at debug level
//     ("W (005): hello", "R (002): OK", "R (000)").
enum class LinkForm { Probe, Modem };

// Numbers of the hook's texts.
enum LinkMessage {
    kMsgLinkFailed = 106,    // "%s建立通讯链路失败": DCN connections in a row failed
    kMsgLinkRestored = 107,  // "%s建立通讯链路成功": connected again after that
    kMsgLinkFault = 108,     // "%s通讯链路异常": the serial library failed
};

// What the module using a Modem-form link lends it. The link calls the hook on the thread that
// uses the link, keeps no text it returns, and does not own the hook: the hook must outlive
// every link created with it.
class CLinkHook {
public:
    virtual ~CLinkHook() = default;

    // The module's text for a LinkMessage number: a text with one "%s", which the link
    // replaces by its link name (as text: nothing else in it is read as a format). An empty
    // text writes nothing.
    virtual std::string LinkText(int id) const = 0;

    // The module's debug switch: debug messages (106, 107, and 108 after the first) are
    // written only while it is on. The traffic trace has its own flag on the link
    // (CCommunication::SetTrace), which the module sets from the same switch.
    virtual bool Debugging() const = 0;

    // Finished lines for the module's log, at debug and at warning level. They are texts,
    // never formats, and may hold any byte of the traffic (the trace copies it).
    virtual void LogDebug(const std::string& text) = 0;
    virtual void LogWarning(const std::string& text) = 0;
};

}  // namespace linklayer
