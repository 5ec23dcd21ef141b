// Records what the simulation driver hands to the core: YC values, YX states, status words
// and text events, per equipment, in arrival order. The four functions have the shapes of the
// core's driver callbacks, so they serve both the driver's classes linked into the tests and
// the built libmockfeed.so loaded through Dispatch. Any thread may call them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class CTime;

namespace mockfeed_test {

struct Call {
    unsigned sta = 0;
    unsigned equip = 0;
    std::vector<float> yc;
    std::vector<unsigned char> yx;
    unsigned status = 0;
    unsigned code = 0;
    std::string text;
};

class Recorder {
public:
    static Recorder& instance();

    void clear();
    std::vector<Call> yc(unsigned equip);
    std::vector<Call> yx(unsigned equip);
    std::vector<unsigned> statuses(unsigned equip);
    std::vector<Call> events();
    size_t total();  // every call so far

    static int UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count);
    static int UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count);
    static int UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status);
    static int UpdateEquipEvent(unsigned sta, unsigned equip, unsigned code, CTime* time,
                                const char* text);

private:
    static void add(std::vector<Call> Recorder::*list, Call call);

    std::mutex m_mutex;
    std::vector<Call> m_yc, m_yx, m_status, m_events;
};

}  // namespace mockfeed_test
