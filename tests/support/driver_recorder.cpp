// The recording stand-ins of the core's driver callbacks (driver_recorder.h).
#include "driver_recorder.h"

namespace kel::test {

namespace {
// Copies, in arrival order, the records whose equipment number matches; the station number is not
// compared, so the same equipment under two stations lands in one list. An equipment never seen
// gives an empty vector. Callers hold m_mutex.
std::vector<Call> Of(const std::vector<Call>& calls, unsigned equip)
{
    std::vector<Call> out;
    for (const Call& c : calls) {
        if (c.equip == equip)
            out.push_back(c);
    }
    return out;
}

// Constructing a std::string from a null pointer is undefined, so a null text from the driver
// becomes an empty string.
std::string OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}
}  // namespace

// The callbacks are static and get no object, so they all reach the one recorder through this
// function-local static, which is initialised once and safely on first use from any thread.
Recorder& Recorder::instance()
{
    static Recorder recorder;
    return recorder;
}

// m_reaction is not touched, so a reaction set by a test survives clear().
void Recorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_yc.clear();
    m_yx.clear();
    m_status.clear();
    m_events.clear();
    m_exEvents.clear();
    m_commands.clear();
}

std::vector<Call> Recorder::yc(unsigned equip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Of(m_yc, equip);
}

std::vector<Call> Recorder::yx(unsigned equip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Of(m_yx, equip);
}

// Only the status words are kept from the matching records, e.g. equipment 3 reported 1 then 0
// gives {1, 0}.
std::vector<unsigned> Recorder::statuses(unsigned equip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<unsigned> out;
    for (const Call& c : Of(m_status, equip))
        out.push_back(c.status);
    return out;
}

std::vector<Call> Recorder::events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<Call> Recorder::exEvents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exEvents;
}

std::vector<RaisedCommand> Recorder::commands()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// Equals the number of callback calls since the last clear, since each call adds exactly one
// record.
size_t Recorder::total()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_yc.size() + m_yx.size() + m_status.size() + m_events.size() + m_exEvents.size() +
           m_commands.size();
}

void Recorder::setStatusReaction(StatusReaction reaction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reaction = std::move(reaction);
}

// The pointer to member picks which of the five Call lists gets the record, so the callbacks share
// one locking path.
void Recorder::add(std::vector<Call> Recorder::*list, Call call)
{
    Recorder& r = instance();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    (r.*list).push_back(std::move(call));
}

// values must hold count floats; count 0 records an empty vector. The core's answer 0 is returned.
int Recorder::UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count)
{
    Call c;
    c.sta = sta;
    c.equip = equip;
    c.yc.assign(values, values + count);
    add(&Recorder::m_yc, std::move(c));
    return 0;
}

int Recorder::UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count)
{
    Call c;
    c.sta = sta;
    c.equip = equip;
    c.yx.assign(states, states + count);
    add(&Recorder::m_yx, std::move(c));
    return 0;
}

int Recorder::UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status)
{
    Call c;
    c.sta = sta;
    c.equip = equip;
    c.status = status;
    add(&Recorder::m_status, std::move(c));
    // The reaction is copied under the lock and called after it is released, because the mutex is
    // not recursive. This lets the reaction call back into the recorder or the driver, and so into
    // these callbacks, without deadlock. A reaction replaced meanwhile only takes effect from the
    // next status word.
    StatusReaction reaction;
    {
        Recorder& r = instance();
        std::lock_guard<std::mutex> lock(r.m_mutex);
        reaction = r.m_reaction;
    }
    if (reaction)
        reaction(sta, equip, status);
    return 0;
}

// The time is not recorded.
int Recorder::UpdateEquipEvent(unsigned sta, unsigned equip, unsigned code, CTime*, const char* text)
{
    Call c;
    c.sta = sta;
    c.equip = equip;
    c.code = code;
    c.text = OrEmpty(text);
    add(&Recorder::m_events, std::move(c));
    return 0;
}

// The level is stored in code and the event text in text; scene, proc, code and alarm scheme are
// dropped.
int Recorder::ProcExEquipEvent(unsigned sta, unsigned equip, unsigned level, CTime*,
                               const char* event, const char*, const char*, const char*, unsigned)
{
    Call c;
    c.sta = sta;
    c.equip = equip;
    c.code = level;
    c.text = OrEmpty(event);
    add(&Recorder::m_exEvents, std::move(c));
    return 0;
}

// Unlike the other callbacks, which answer 0, this one answers 1.
int Recorder::UpSetParam(unsigned type, const char* user, unsigned sta, unsigned target,
                         const char* main, const char* minor, const char* value)
{
    RaisedCommand cmd{type, OrEmpty(user), sta, target, OrEmpty(main), OrEmpty(minor), OrEmpty(value)};
    Recorder& r = instance();
    std::lock_guard<std::mutex> lock(r.m_mutex);
    r.m_commands.push_back(std::move(cmd));
    return 1;
}

}  // namespace kel::test
