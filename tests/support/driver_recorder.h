// Records what a driver hands to the core: YC values, YX states, status words, text events,
// complete events (code 10) and commands it raises (code 12), per equipment, in arrival
// order. The functions have the shapes of the core's driver callbacks, so they serve both a
// driver's classes linked into a test and a built driver module loaded through Dispatch
// (driver_host.h). A test may add a reaction to status words, run on the driver's thread after
// the word is recorded, as the core's status update asks the driver back through Talk.
// Any thread may call the callbacks; the reaction runs without the recorder's lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CTime;

namespace kel::test {

struct Call {
    unsigned sta = 0;
    unsigned equip = 0;
    std::vector<float> yc;
    std::vector<unsigned char> yx;
    unsigned status = 0;
    unsigned code = 0;   // text events: the event word; complete events: the level
    std::string text;    // text events: the text; complete events: the event text
};

// A command the driver raised through code 12.
struct RaisedCommand {
    unsigned type = 0;
    std::string user;
    unsigned sta = 0;
    unsigned target = 0;
    std::string main;
    std::string minor;
    std::string value;
};

class Recorder {
public:
    using StatusReaction = std::function<void(unsigned sta, unsigned equip, unsigned status)>;

    static Recorder& instance();

    // Forgets every record (the reaction stays).
    void clear();
    std::vector<Call> yc(unsigned equip);
    std::vector<Call> yx(unsigned equip);
    std::vector<unsigned> statuses(unsigned equip);
    std::vector<Call> events();
    std::vector<Call> exEvents();
    std::vector<RaisedCommand> commands();
    size_t total();  // every call so far
    // Runs after each status word is recorded; empty for none.
    void setStatusReaction(StatusReaction reaction);

    static int UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count);
    static int UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count);
    static int UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status);
    static int UpdateEquipEvent(unsigned sta, unsigned equip, unsigned code, CTime* time,
                                const char* text);
    static int ProcExEquipEvent(unsigned sta, unsigned equip, unsigned level, CTime* time,
                                const char* event, const char* scene, const char* proc,
                                const char* code, unsigned alarmscheme);
    // Records the command and answers 1 (queued), as the core's delayed-command queue does.
    static int UpSetParam(unsigned type, const char* user, unsigned sta, unsigned target,
                          const char* main, const char* minor, const char* value);

private:
    static void add(std::vector<Call> Recorder::*list, Call call);

    std::mutex m_mutex;
    std::vector<Call> m_yc, m_yx, m_status, m_events, m_exEvents;
    std::vector<RaisedCommand> m_commands;
    StatusReaction m_reaction;
};

}  // namespace kel::test
