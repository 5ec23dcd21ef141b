// CYCRcord: loading of the ycp row, the debounce on the point clock, forged normal values and
// the physical mapping. Limit tests are inline in yc_record.h; texts are in yc_text.cpp and
// events in yc_events.cpp.
#include "corehub/yc_record.h"

#include <cppconn/resultset.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "corehub/equip.h"
#include "corehub/row_reader.h"

namespace {

// The change time lives in an atomic 64-bit integer, so Ticks stores a point-clock time as its raw
// tick count and FromTicks turns such a count back into a time; the two must use the same duration
// type to round-trip.
int64_t Ticks(CPointClock::time_point t)
{
    return t.time_since_epoch().count();
}

CPointClock::time_point FromTicks(int64_t ticks)
{
    return CPointClock::time_point(CPointClock::time_point::duration(ticks));
}

// Levels are 0 to 7; anything above (so any negative number read as unsigned) is 7.
uint8_t ClampLevel(uint32_t level)
{
    return static_cast<uint8_t>(level > 7 ? 7 : level);
}

}  // namespace

int32_t RoundToKey(float v)
{
    if (std::isnan(v)) {
        return 0;
    }
    double r = std::round(static_cast<double>(v));  // halves away from zero
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(r);
}

YCConfig YCConfig::FromRow(sql::ResultSet* row)
{
    // Wraps the raw result set and hands it to the reader overload, so both ways of loading share
    // one field list.
    CRowReader reader(row);
    return FromRow(reader);
}

YCConfig YCConfig::FromRow(CRowReader& row)
{
    YCConfig c;
    c.yc_no = static_cast<uint32_t>(row.Int64("yc_no"));
    c.yc_nm = row.String("yc_nm");
    c.unit = row.String("unit");
    c.mapping = row.Boolean("mapping");
    c.yc_min = static_cast<float>(row.Double("yc_min"));
    c.yc_max = static_cast<float>(row.Double("yc_max"));
    c.physic_min = static_cast<float>(row.Double("physic_min"));
    c.physic_max = static_cast<float>(row.Double("physic_max"));
    c.val_min = static_cast<float>(row.Double("val_min"));
    c.val_max = static_cast<float>(row.Double("val_max"));
    c.restore_min = static_cast<float>(row.Double("restore_min"));
    c.restore_max = static_cast<float>(row.Double("restore_max"));
    c.precision = static_cast<float>(row.Double("precision"));
    c.safe_bgn = row.String("safe_bgn");
    c.safe_end = row.String("safe_end");
    // Read wide and kept as signed 32-bit: a negative alarm time means blind for ever.
    c.alarm_acceptable_time = static_cast<int32_t>(row.Int64("alarm_acceptable_time"));
    c.restore_acceptable_time = static_cast<int32_t>(row.Int64("restore_acceptable_time"));
    c.alarm_repeat_time = static_cast<int32_t>(row.Int64("alarm_repeat_time"));
    c.val_trait = static_cast<uint32_t>(row.Int64("val_trait"));
    c.enumerate = row.String("enumerate");
    c.main_instruction = row.String("main_instruction");
    c.minor_instruction = row.String("minor_instruction");
    c.lvl_level = static_cast<uint32_t>(row.Int64("lvl_level"));
    c.alarm_scheme = static_cast<uint32_t>(row.Int64("alarm_scheme"));
    c.outmin_evt = row.String("outmin_evt");
    c.outmax_evt = row.String("outmax_evt");
    c.related_pic = row.String("related_pic");
    c.proc_advice = row.String("proc_advice");
    c.curve_rcd = row.Boolean("curve_rcd");
    c.set_no = static_cast<uint32_t>(row.Int64("set_no"));
    return c;
}

// Starts the debounce clock at construction, so the first SetAlarm measures its hold time from the
// moment the record was created.
CYCRcord::CYCRcord() : m_changeTime(Ticks(CPointClock::Get().Now())) {}

CYCRcord::~CYCRcord() = default;

int CYCRcord::Initialize(sql::ResultSet* row)
{
    return Initialize(YCConfig::FromRow(row));
}

int CYCRcord::Initialize(const YCConfig& cfg)
{
    // LoadConfig must run first: DefaultValue reads the limits and the in-range trait that it
    // sets. The raw flag then follows the default value, and the change time restarts at now, so a
    // reload starts a fresh debounce.
    LoadConfig(cfg);
    float v = DefaultValue();
    SetValue(v);
    m_hot->Set(YCHotState::kRaw, OutOfRange(v));
    m_changeTime.store(Ticks(CPointClock::Get().Now()), std::memory_order_relaxed);
    return 1;
}

void CYCRcord::LoadConfig(sql::ResultSet* row)
{
    LoadConfig(YCConfig::FromRow(row));
}

void CYCRcord::LoadConfig(const YCConfig& c)
{
    m_no = c.yc_no;
    m_name = c.yc_nm;
    m_unit = c.unit;
    m_mapping = c.mapping ? 1 : 0;
    m_ycMin = c.yc_min;
    m_ycMax = c.yc_max;
    m_physicMin = c.physic_min;
    m_physicMax = c.physic_max;
    m_valMax = c.val_max;
    m_valMin = c.val_min;
    m_restoreMax = c.restore_max;
    m_restoreMin = c.restore_min;
    m_precision = c.precision;
    m_safe.Load(c.safe_bgn, c.safe_end);
    m_alarmTime = c.alarm_acceptable_time;
    m_restoreTime = c.restore_acceptable_time;
    m_repeatTime = c.alarm_repeat_time;
    m_trait.store(c.val_trait, std::memory_order_relaxed);
    m_level = ClampLevel(c.lvl_level);
    m_alarmScheme = c.alarm_scheme;
    m_lowerText = c.outmin_evt;
    m_upperText = c.outmax_evt;
    m_relatedPic = c.related_pic;
    m_procAdvice = c.proc_advice;
    m_setNo = c.set_no;

    // A reload without an enumerate text drops the old map. The map is only created once a valid
    // pair is found, so bad JSON, a non-object or all-skipped entries leave kEnum false. Keys go
    // through atoi, so a non-numeric key becomes 0, and keys naming the same number overwrite each
    // other. For example, {"0":"off","1":"on"} gives {0:"off", 1:"on"}.
    m_enum.reset();
    if (!c.enumerate.empty()) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        const char* begin = c.enumerate.data();
        if (reader->parse(begin, begin + c.enumerate.size(), &root, &errors) && root.isObject()) {
            for (const std::string& key : root.getMemberNames()) {
                const Json::Value& text = root[key];
                if (key.empty() || !text.isString() || text.asString().empty()) {
                    continue;
                }
                if (!m_enum) {
                    m_enum = std::make_unique<std::map<int32_t, std::string>>();
                }
                (*m_enum)[std::atoi(key.c_str())] = text.asString();
            }
        }
    }
    // The hot-state flags are derived only after every field above is set. A negative alarm time
    // marks the point blind.
    m_cfgNoGuard = (c.val_trait & kTraitNoGuard) != 0 ? 1 : 0;
    m_inRange = (c.val_trait & kTraitInRangeAlarm) != 0;
    m_hot->SetLimits(m_valMin, m_valMax);
    m_hot->Set(YCHotState::kInRange, m_inRange);
    m_hot->Set(YCHotState::kEnum, m_enum != nullptr);
    m_hot->Set(YCHotState::kBlind, m_alarmTime < 0);
    m_triggers.Clear();
}

float CYCRcord::DefaultValue() const
{
    // With the in-range trait, the default lies just above the upper limit. Otherwise it is the
    // midpoint; for example, limits 0 and 100 give 50.
    if (BeInRangeAlarm()) {
        return m_valMax + 1;
    }
    return (m_valMax + m_valMin) / 2;
}

bool CYCRcord::EnumChanged(float v) const
{
    // Compares rounded keys, so 1.4 and 0.6 (both key 1) count as unchanged, while 1.4 and 1.6 do
    // not.
    return RoundToKey(v) != RoundToKey(GetValue());
}

bool CYCRcord::SetAlarm(int value, int force)
{
    const bool want = value != 0;
    // A normal point that stays normal changes nothing; skipping the clock here keeps the
    // value road cheap. (The step that pulls a change time back to now only acts when the
    // clock went back, which the steady clock never does.)
    if (!want && force == 0 && !m_hot->Has(YCHotState::kRaw | YCHotState::kAlarm)) {
        return true;
    }
    const CPointClock::time_point now = CPointClock::Get().Now();
    // On the rising side, the first raw alarm records the change time and clears the repeat count.
    // The alarm is then set if forced, if awake, if the alarm time is 0, or once a positive alarm
    // time has been held. A negative alarm time never sets it otherwise. For example, with an
    // alarm time of 5, a raw alarm at t=0 returns false at t=4 and true at t=5. Setting the alarm
    // also clears the awake flag.
    if (want) {
        if (!m_hot->Has(YCHotState::kRaw)) {
            m_hot->Set(YCHotState::kRaw, true);
            m_changeTime.store(Ticks(now), std::memory_order_relaxed);
            m_repeatCount.store(0, std::memory_order_relaxed);
        }
        const long long held = WholeSeconds(FromTicks(m_changeTime.load(std::memory_order_relaxed)), now);
        if (force != 0 || BeAwake() || m_alarmTime == 0 || (m_alarmTime > 0 && held >= m_alarmTime)) {
            m_hot->Set(YCHotState::kAlarm, true);
            m_awake.store(0, std::memory_order_relaxed);
        }
    } else {
        // On the falling side, a restore time of 0 or below clears the alarm at once; otherwise
        // the normal value must be held that many whole seconds.
        if (m_hot->Has(YCHotState::kRaw)) {
            m_hot->Set(YCHotState::kRaw, false);
            m_changeTime.store(Ticks(now), std::memory_order_relaxed);
            m_repeatCount.store(0, std::memory_order_relaxed);
        }
        const long long held = WholeSeconds(FromTicks(m_changeTime.load(std::memory_order_relaxed)), now);
        if (force != 0 || m_restoreTime <= 0 || held >= m_restoreTime) {
            m_hot->Set(YCHotState::kAlarm, false);
        }
    }
    if (m_changeTime.load(std::memory_order_relaxed) > Ticks(now)) {
        m_changeTime.store(Ticks(now), std::memory_order_relaxed);
        if (m_repeatCount.load(std::memory_order_relaxed) != 0) {
            m_repeatCount.store(1, std::memory_order_relaxed);
        }
    }
    // False means the requested state is still being debounced, not yet taken.
    return m_hot->Has(YCHotState::kAlarm) == want;
}

float CYCRcord::PhysicToYC(float x) const
{
    // Linear map from the physical range onto the YC range. For example, physical 4 to 20 mapped
    // onto 0 to 100 turns 12 into 0 + 8 * 100 / 16 = 50. A physical span under 0.00001 leaves the
    // value as it is, which avoids dividing by almost zero.
    if (m_mapping != 0 && std::fabs(m_physicMax - m_physicMin) > 0.00001f) {
        return m_ycMin + (x - m_physicMin) * (m_ycMax - m_ycMin) / (m_physicMax - m_physicMin);
    }
    return x;
}

void CYCRcord::AddForgeNormalValue(float x)
{
    // Only blind points (negative alarm time) collect values, and exact duplicates are ignored.
    // The newest value goes to index 0 and the others shift up. When the store is full, the shift
    // starts at the last slot, so the oldest value is overwritten.
    if (m_alarmTime >= 0) {
        return;
    }
    for (int i = 0; i < m_forgeCount; ++i) {
        if (m_forged[i] == x) {
            return;
        }
    }
    for (int i = (m_forgeCount < kForgeCapacity ? m_forgeCount : kForgeCapacity - 1); i > 0; --i) {
        m_forged[i] = m_forged[i - 1];
    }
    m_forged[0] = x;
    if (m_forgeCount < kForgeCapacity) {
        ++m_forgeCount;
    }
}

bool CYCRcord::GetForgeNormalValue(float& out) const
{
    if (m_forgeCount == 0) {
        return false;
    }
    // Each thread seeds its own generator once, so concurrent readers share no generator state.
    // The modulo picks one stored value and returns false only when none are stored.
    thread_local std::minstd_rand pick(std::random_device{}());
    out = m_forged[pick() % static_cast<unsigned>(m_forgeCount)];
    return true;
}

bool CYCRcord::ManualReset(CEquip* e)
{
    // Acts only when a manual reset is required and an equipment is given. It writes the current
    // value back through the equipment's SetYC and returns that call's result.
    if (!BeManualRstReq() || e == nullptr) {
        return false;
    }
    return e->SetYC(m_no, GetValue());
}
