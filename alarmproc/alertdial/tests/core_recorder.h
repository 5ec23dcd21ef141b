// The core's side of the alarm plug-in boundary for tests: the six functions the core hands
// an alarm plug-in, recording what the plug-in raises and commands, and answering equipment
// and point questions from values a test sets. Their shapes are the boundary's, so they serve
// the plug-in's classes linked into a test (set the plug-in's pointers to them) and the built
// libalertdial.so loaded through Dispatch (alarm_host.h). Any thread may call them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

class CTime;

namespace alertdial_test {

struct RaisedEvent {
    unsigned sta = 0;
    unsigned level = 0;
    std::string text;
};

struct GivenCommand {
    std::string user;
    unsigned sta = 0;
    unsigned equip = 0;
    std::string main;
    std::string minor;
    std::string value;
};

class CoreRecorder {
public:
    static CoreRecorder& instance();

    // Forgets every record and every scripted answer.
    void clear();
    std::vector<RaisedEvent> events();
    // The events whose text contains part.
    std::vector<RaisedEvent> eventsWith(const std::string& part);
    std::vector<GivenCommand> commands();

    // Scripted answers; a point without one answers 0x100 (no such point).
    void setYC(unsigned sta, unsigned equip, unsigned yc, float value, int status = 0);
    void setYX(unsigned sta, unsigned equip, unsigned yx, int state, int status = 0);
    void setEquipStatus(unsigned sta, unsigned equip, unsigned char status);
    void setEventPackage(const std::string& json);  // "" answers 0 (no open event)
    void setCommandResult(int result);

    static int UpdateEvent(unsigned sta, unsigned level, CTime* time, const char* text);
    static unsigned char GetEquipStatus(unsigned sta, unsigned equip);
    static int GetYCValue(unsigned sta, unsigned equip, unsigned yc, float& value);
    static int GetYXStatus(unsigned sta, unsigned equip, unsigned yx, int& state);
    static int SetParam(const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
                        const char* value);
    static int GetEventPackage(long mask, unsigned char* buf, unsigned& len);

private:
    using Point = std::tuple<unsigned, unsigned, unsigned>;

    std::mutex m_mutex;
    std::vector<RaisedEvent> m_events;
    std::vector<GivenCommand> m_commands;
    std::map<Point, std::pair<float, int>> m_yc;
    std::map<Point, std::pair<int, int>> m_yx;
    std::map<std::pair<unsigned, unsigned>, unsigned char> m_equip;
    std::string m_package;
    int m_commandResult = 1;
};

}  // namespace alertdial_test
