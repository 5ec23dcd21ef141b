// The event router (event_proc.h): the pair-mode mark, the offer to spreading under the
// router mutex, and the fan-out to the daemon's console, the event store and the two hosts.
// Everything runs on the caller's thread; the destinations only queue.
#include "corehub/event_proc.h"

#include <utility>

#include "common/event_item.h"
#include "common/string_util.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/event_dump.h"
#include "corehub/evt_spread_mng.h"
#include "corehub/monitor_point.h"
#include "corehub/proc_mng.h"
#include "corehub/work_mode.h"

namespace {

CEvtSpreadMng* MakeModelSpread(CEventProc* router)
{
    return new CEvtSpreadMng(ModelSpreadSeams(router));
}

}  // namespace

CEventProc::CEventProc() : CEventProc(MakeModelSpread) {}

CEventProc::CEventProc(SpreadFactory makeSpread) : m_makeSpread(std::move(makeSpread))
{
    std::lock_guard<std::mutex> lock(m_mutex);
    BuildSpreading();
}

CEventProc::~CEventProc()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    delete m_spread;  // passes on what it still holds
    m_spread = nullptr;
}

void CEventProc::BuildSpreading()
{
    CEvtSpreadMng* spread = m_makeSpread ? m_makeSpread(this) : nullptr;
    if (spread != nullptr && spread->Initialize() == 0) {
        delete spread;  // the cases could not be read: no spreading until the next rebuild
        spread = nullptr;
    }
    m_spread = spread;
}

bool CEventProc::HasSpreading()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spread != nullptr;
}

size_t CEventProc::SpreadingCases()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spread != nullptr ? m_spread->CaseCount() : 0;
}

int CEventProc::ProcEvent(const CMonitorPoint* point, const std::string& identify, uint8_t level,
                          const CTime* time, const std::string& event, const std::string& scene,
                          const std::string& proc, const std::string& sound, uint32_t alarmscheme,
                          int32_t extra, int32_t confirm, const CTime* confirmtime,
                          const std::string& handling, uint32_t flag,
                          const std::string& handlingdesc, std::vector<CSetParmItem*>* setParms)
{
    CEventItem item;
    item.identify = identify;
    item.level = level;
    if (time != nullptr)
        item.time = *time;
    item.event = event;
    item.scene = scene;
    item.proc = proc;
    item.sound = sound;
    item.alarmscheme = alarmscheme;
    item.extra = extra;
    item.confirm = confirm;
    if (confirmtime != nullptr)
        item.confirmtime = *confirmtime;
    item.handling = handling;
    item.flag = flag;
    item.handlingdesc = handlingdesc;
    if (setParms != nullptr) {
        for (CSetParmItem* command : *setParms)
            item.AddSetParm(command);  // the event owns them now
        setParms->clear();
    }
    return ProcEvent(point, &item);
}

int CEventProc::ProcEvent(const CMonitorPoint* point, CEventItem* event)
{
    if (event == nullptr)
        return 0;
    // Before spreading, so a held copy carries the mark too.
    if (GetWorkMode()->BePrimSub())
        event->SetSysRedundant(1);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spread != nullptr && m_spread->AddEvent(point, event) != 0)
            return 1;  // spreading passes it on later, or drops it
    }
    return ProcEventImp(point, event);
}

int CEventProc::ProcEventImp(const CMonitorPoint* point, const CEventItem* event)
{
    if (event == nullptr)
        return 0;
    CEventItem copy(*event);
    // A driver's packed text event is shown and stored by its inner text; the processors
    // get the package as the producer wrote it.
    unsigned station = 0;
    unsigned equipment = 0;
    std::string name;
    std::string inner;
    if (UnpackEquipEvent(copy.event, station, equipment, name, inner))
        copy.event = inner;

    const kel::CoreEventCallBackFn console = fpEventCallBack;
    if (console != nullptr && copy.BePushToMonitor()) {
        const std::string json = copy.toJsonText();
        console(json.c_str(), static_cast<unsigned>(json.size()));
    }

    if (point != nullptr) {
        const uint8_t level = copy.level & 7;
        if (point->BeTypeSys())
            GetEventDump()->AddSysEvent(point->StaNo(), copy.event, &copy.time, level);
        else if (point->BeTypeEquipYCYX())
            GetEventDump()->AddYcYxEvent(point->GetType(), point->StaNo(), point->EquipNo(),
                                         point->YCYX_No(), level, copy.event, &copy.time);
    }

    OfferToAlarmProc(&copy);

    if (CProcMng* processors = GetProcMng())
        processors->ProcEvent(event);
    else
        CProcMng::cache(event);
    return 1;
}

int CEventProc::SetParm(const std::string& minor, const std::string& /*value*/)
{
    if (!iequals(minor, "RELOADEVTSPREAD"))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    delete m_spread;  // its held events are passed on before the new cases take effect
    m_spread = nullptr;
    BuildSpreading();
    return m_spread != nullptr ? 1 : 0;
}
