// The equipment model's test fixtures (see equip_fixture.h).
#include "equip_fixture.h"

#include <algorithm>

#include "common/event_item.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/equip_event.h"
#include "corehub/equip_registry.h"
#include "corehub/event_dump.h"
#include "corehub/monitor_point.h"

namespace kel::test {

FakePointClock::FakePointClock()
{
    // Installs this object as the point clock. The destructor sets nullptr rather than any clock
    // installed before, so only one fake should live at a time.
    CPointClock::Set(this);
}

FakePointClock::~FakePointClock()
{
    CPointClock::Set(nullptr);
}

EventCapture::EventCapture()
{
    // The tap flattens each event's pointers into values. The source becomes its type and station
    // ("" and 0 without one), the time becomes only whether it was set, and the items become their
    // expected values in order. The copy is built before locking, so m_lock covers only the push
    // that Take and Count race with.
    SetEquipEventTap([this](const EquipEvent& ev) {
        CapturedEvent c;
        c.identify = ev.identify;
        c.level = ev.level;
        c.text = ev.text;
        c.scene = ev.scene;
        c.proc = ev.proc;
        c.scheme = ev.scheme;
        c.flag = ev.flag;
        c.source = ev.source != nullptr ? ev.source->GetType() : "";
        c.sourceSta = ev.source != nullptr ? ev.source->StaNo() : 0;
        c.hasTime = ev.time != nullptr;
        if (ev.items != nullptr) {
            for (const CSetParmItem* item : *ev.items) {
                c.expected.push_back(item->expected);
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(c);
    });
}

EventCapture::~EventCapture()
{
    SetEquipEventTap(nullptr);
}

std::vector<CapturedEvent> EventCapture::Take()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<CapturedEvent> out;
    out.swap(m_events);
    return out;
}

size_t EventCapture::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events.size();
}

namespace {
// With fail set, the rows are not visited: error gets a fixed text and the result is false.
// Otherwise fn sees every row in order and the result is true.
template <class Row>
bool Feed(const std::vector<Row>& rows, bool fail, const std::function<void(const Row&)>& fn, std::string& error)
{
    if (fail) {
        error = "Table doesn't exist";
        return false;
    }
    for (const Row& r : rows) {
        fn(r);
    }
    return true;
}
}  // namespace

bool MemEquipSource::ForEachYC(uint32_t, uint32_t, const std::function<void(const YCConfig&)>& fn, std::string& error)
{
    return Feed(yc, failTable == "ycp", fn, error);
}

bool MemEquipSource::ForEachYX(uint32_t, uint32_t, const std::function<void(const YXConfig&)>& fn, std::string& error)
{
    return Feed(yx, failTable == "yxp", fn, error);
}

bool MemEquipSource::ForEachSetParm(uint32_t, uint32_t, const std::function<void(const SetParmRow&)>& fn,
                                    std::string& error)
{
    return Feed(setparm, failTable == "setparm", fn, error);
}

bool MemEquipSource::ForEachTrigger(uint32_t, uint32_t, const std::function<void(const TriggerRow&)>& fn,
                                    std::string& error)
{
    return Feed(triggers, failTable == "triggers", fn, error);
}

// Fixed limits and scheme 3, named "温度" plus the number, for example 2 gives "温度2".
YCConfig MakeYC(uint32_t no, uint32_t level)
{
    YCConfig c;
    c.yc_no = no;
    c.yc_nm = "温度" + std::to_string(no);
    c.val_min = 0;
    c.val_max = 100;
    c.restore_min = 10;
    c.restore_max = 90;
    c.lvl_level = level;
    c.alarm_scheme = 3;
    c.outmax_evt = "过高";
    c.outmin_evt = "过低";
    return c;
}

// Only the two levels vary; the name is "门" plus the number and the scheme is 3.
YXConfig MakeYX(uint32_t no, uint32_t levelD, uint32_t levelR)
{
    YXConfig c;
    c.yx_no = no;
    c.yx_nm = "门" + std::to_string(no);
    c.level_d = levelD;
    c.level_r = levelR;
    c.alarm_scheme = 3;
    c.evt_01 = "打开";
    c.evt_10 = "关闭";
    return c;
}

// Scheme 7 and the contact lost and restored texts are fixed; only station, number and name vary.
EquipRow MakeEquipRow(uint32_t sta, uint32_t no, const std::string& name)
{
    EquipRow r;
    r.sta_n = sta;
    r.equip_no = no;
    r.equip_nm = name;
    r.out_of_contact = "通讯中断";
    r.contacted = "通讯恢复";
    r.alarm_scheme = 7;
    return r;
}

void ReleaseEventStore()
{
    // The global is cleared before the store is deleted, so nothing sees a pointer to an object
    // mid-destruction. Deleting a null store does nothing.
    delete pGlbEventDump.exchange(nullptr);
}

CEquip* LoadEquip(const EquipRow& row, MemEquipSource& source, CMsgRtn* msgs)
{
    auto* e = new CEquip;
    // The result of Initialize is not checked; the caller gets the object either way and owns it.
    e->Initialize(row, source, msgs, true);
    return e;
}

RegistryScope::~RegistryScope()
{
    // Under the registry's write lock, every copy of each added or adopted pointer is erased from
    // EquipArray, and then the equipment is deleted.
    EquipWriteGuard lock;
    for (CEquip* e : m_added) {
        EquipArray.erase(std::remove(EquipArray.begin(), EquipArray.end(), e), EquipArray.end());
        delete e;
    }
}

CEquip* RegistryScope::Add(CEquip* e)
{
    EquipWriteGuard lock;
    // The registry is sorted again after every push, so lookups over it keep their order.
    EquipArray.push_back(e);
    _SortEquip();
    m_added.push_back(e);
    return e;
}

}  // namespace kel::test
