// The recording core functions of the alarm plug-in's tests (core_recorder.h).
#include "core_recorder.h"

#include <cstring>

namespace alertdial_test {

namespace {
// Turns a possibly null C string into a std::string, with null giving an empty string, so that
// SetParam can record a command even when the plug-in passes a null argument.
std::string Text(const char* s)
{
    return s != nullptr ? std::string(s) : std::string();
}
}  // namespace

// A function-local static gives one recorder per process. The static boundary functions and the
// test's setters all share it, and the language makes its first construction thread-safe.
CoreRecorder& CoreRecorder::instance()
{
    static CoreRecorder recorder;
    return recorder;
}

void CoreRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_commands.clear();
    m_yc.clear();
    m_yx.clear();
    m_equip.clear();
    m_package.clear();
    // The command result goes back to 1, the same as its initialiser, so SetParam answers 1 after
    // a clear until the test scripts another value.
    m_commandResult = 1;
}

std::vector<RaisedEvent> CoreRecorder::events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

// Copies the events under the lock through events(), then filters the copy without holding it. The
// match is a substring search, so an empty part returns every event.
std::vector<RaisedEvent> CoreRecorder::eventsWith(const std::string& part)
{
    std::vector<RaisedEvent> out;
    for (const RaisedEvent& e : events())
        if (e.text.find(part) != std::string::npos)
            out.push_back(e);
    return out;
}

std::vector<GivenCommand> CoreRecorder::commands()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// A second call for the same (sta, equip, yc) overwrites the first. The status given here is what
// GetYCValue returns.
void CoreRecorder::setYC(unsigned sta, unsigned equip, unsigned yc, float value, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_yc[{sta, equip, yc}] = {value, status};
}

void CoreRecorder::setYX(unsigned sta, unsigned equip, unsigned yx, int state, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_yx[{sta, equip, yx}] = {state, status};
}

void CoreRecorder::setEquipStatus(unsigned sta, unsigned equip, unsigned char status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_equip[{sta, equip}] = status;
}

void CoreRecorder::setEventPackage(const std::string& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_package = json;
}

void CoreRecorder::setCommandResult(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commandResult = result;
}

// A null text records nothing and answers 0. The time is ignored, and the level keeps only its low
// three bits, so level 9 is recorded as 1.
int CoreRecorder::UpdateEvent(unsigned sta, unsigned level, CTime*, const char* text)
{
    if (text == nullptr)
        return 0;
    CoreRecorder& r = instance();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    r.m_events.push_back({sta, level & 7, text});
    return 1;
}

unsigned char CoreRecorder::GetEquipStatus(unsigned sta, unsigned equip)
{
    CoreRecorder& r = instance();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    auto it = r.m_equip.find({sta, equip});
    // Equipment without a scripted status answers 0x08.
    return it == r.m_equip.end() ? 0x08 : it->second;
}

int CoreRecorder::GetYCValue(unsigned sta, unsigned equip, unsigned yc, float& value)
{
    CoreRecorder& r = instance();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    auto it = r.m_yc.find({sta, equip, yc});
    // An unscripted point leaves value untouched and answers 0x100. A scripted one answers its
    // status, which is 0 unless the test gave another.
    if (it == r.m_yc.end())
        return 0x100;
    value = it->second.first;
    return it->second.second;
}

int CoreRecorder::GetYXStatus(unsigned sta, unsigned equip, unsigned yx, int& state)
{
    CoreRecorder& r = instance();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    auto it = r.m_yx.find({sta, equip, yx});
    if (it == r.m_yx.end())
        return 0x100;
    state = it->second.first;
    return it->second.second;
}

int CoreRecorder::SetParam(const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
                           const char* value)
{
    CoreRecorder& r = instance();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    // Every call is recorded, whatever result it then answers.
    r.m_commands.push_back({Text(user), sta, equip, Text(main), Text(minor), Text(value)});
    return r.m_commandResult;
}

// The mask is ignored. On entry len is the buffer's capacity; on return it is the package length,
// without the terminating zero.
int CoreRecorder::GetEventPackage(long, unsigned char* buf, unsigned& len)
{
    CoreRecorder& r = instance();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    // An empty package answers 0 and leaves len unchanged.
    if (r.m_package.empty())
        return 0;
    // The text is copied only when its terminating zero fits as well. A 10-character package with
    // len 11 copies 11 bytes; with len 10 it copies nothing, yet still sets len to 10 and answers
    // 1. A null buf works as a length query.
    if (buf != nullptr && r.m_package.size() < len)
        std::memcpy(buf, r.m_package.c_str(), r.m_package.size() + 1);
    len = static_cast<unsigned>(r.m_package.size());
    return 1;
}

}  // namespace alertdial_test
