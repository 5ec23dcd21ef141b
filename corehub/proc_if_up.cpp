// The core functions handed to every external processor (CProcIf's static members, proc_if.h):
// commands, reads of the equipment model, events, permission checks, value updates that
// bypass the work mode, and the gate work mode. They run on the processors' own threads, take
// the locks they need themselves and never hold a processor manager's lock while waiting.
// Commands about plug-in instances and work mode words are queued (plugin_commands.h).
#include <cstring>
#include <memory>
#include <string>

#include "common/event_item.h"
#include "common/string_util.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/event_dump.h"
#include "corehub/event_proc.h"
#include "corehub/plugin_commands.h"
#include "corehub/proc_if.h"
#include "corehub/proc_mng.h"
#include "corehub/set_param.h"
#include "corehub/usermng/visit_mng.h"
#include "corehub/work_mode.h"

namespace {

std::string Trimmed(const char* text)
{
    return text != nullptr ? trim(text) : std::string();
}

// The checks of codes 23 and 24 once the point's existence is known.
unsigned ReadWritable(const std::string& user, unsigned equip, bool exists, int writable, unsigned write)
{
    if (!exists)
        return 1;
    if (write != 0) {
        if (writable == 0)
            return 2;  // a point without a command cannot be written, whoever asks
        return GetVisitMng()->PermitWrite(user, uGlbStaNo, equip) != 0 ? 0 : 8;
    }
    return GetVisitMng()->PermitRead(user, uGlbStaNo, equip) != 0 ? 0 : 4;
}

}  // namespace

int GetServiceState(std::string& out)
{
    CProcMng* processors = GetProcMng();
    if (processors == nullptr)
        return 0;
    return processors->GetServiceState(out);
}

unsigned CProcIf::UpGetServiceState(char* buf, unsigned size)
{
    std::string text;
    ::GetServiceState(text);
    // A result of size or more tells the caller that its buffer was too small.
    if (!text.empty() && text.size() < size && buf != nullptr)
        std::memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<unsigned>(text.size());
}

int CProcIf::UpSetParam(unsigned type, const char* user, unsigned sta, unsigned target,
                        const char* main, const char* minor, const char* value)
{
    const std::string who = Trimmed(user);
    const std::string cmd = Trimmed(main);
    const std::string sub = Trimmed(minor);
    const std::string val = Trimmed(value);
    if (type == 0) {
        if (target != 0) {
            // An equipment command runs at once, on the processor's thread.
            return impSetParam(who, sta, target, cmd, sub, val, 0);
        }
        // System commands always run later, on the delayed-command thread.
        return QueuePluginCommand(who, sta, 0, cmd, sub, val);
    }
    if (type == 1)
        return PluginProcessorCommand(target, cmd, sub, val);
    return 0;
}

unsigned CProcIf::UpGetEquipStatus(unsigned sta, unsigned equip)
{
    return GetEquipStatus_BYTE(sta, equip);
}

unsigned CProcIf::UpGetEquipStatusEx(unsigned sta, unsigned equip)
{
    return GetEquipStatus(sta, equip);
}

int CProcIf::UpGetYCValue(unsigned sta, unsigned equip, unsigned yc, float& value)
{
    return GetYCValue(sta, equip, yc, value);
}

int CProcIf::UpGetYXStatus(unsigned sta, unsigned equip, unsigned yx, int& state)
{
    return GetYXStatus(sta, equip, yx, state);
}

int CProcIf::UpEvent(unsigned toSystem, unsigned char* json, unsigned len)
{
    if (json == nullptr || len == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(json), len);
    std::unique_ptr<CEventItem> event(CEventItem::fromJson(text));
    if (!event)
        return 0;
    if (toSystem != 0) {
        // Routed without a point (so not stored per point), then stored under station 0.
        GetEventProc()->ProcEvent(nullptr, event.get());
        GetEventDump()->AddSysEvent(0, event->event, &event->time, event->level);
    } else {
        OfferToAlarmProc(event.get());
    }
    return 1;
}

unsigned CProcIf::UpYCReadWritable(const char* user, unsigned equip, unsigned yc, unsigned write)
{
    int writable = 0;
    const bool exists = YCExist(uGlbStaNo, equip, yc, writable) != 0;
    return ReadWritable(Trimmed(user), equip, exists, writable, write);
}

unsigned CProcIf::UpYXReadWritable(const char* user, unsigned equip, unsigned yx, unsigned write)
{
    int writable = 0;
    const bool exists = YXExist(uGlbStaNo, equip, yx, writable) != 0;
    return ReadWritable(Trimmed(user), equip, exists, writable, write);
}

// The processor updates bypass the data-acquisition check of the driver updates: this is how
// the hot-standby processor writes replicated values into a standby's model.
int CProcIf::UpdateEquipYC(unsigned sta, unsigned equip, float* values, unsigned count)
{
    forEquip(sta, equip, [&](CEquip* e) {
        if (e != nullptr)
            e->UpdateEquipYC(values, count);
    });
    return 0;
}

int CProcIf::UpdateEquipYX(unsigned sta, unsigned equip, unsigned char* states, unsigned count)
{
    forEquip(sta, equip, [&](CEquip* e) {
        if (e != nullptr)
            e->UpdateEquipYX(states, count);
    });
    return 0;
}

int CProcIf::UpdateEquipStatus(unsigned sta, unsigned equip, unsigned status)
{
    forEquip(sta, equip, [&](CEquip* e) {
        // Mask 255: besides the communication state a processor may set 0x10 and 0x80.
        if (e != nullptr)
            e->UpdateEquipStatus(status, 255);
    });
    return 0;
}

int CProcIf::UpdateEquipEvent(unsigned sta, unsigned equip, unsigned flags, CTime* time,
                              const char* text, const char* extra)
{
    return CDrvIf::UpdateEquipEventEx(sta, equip, flags, time, text, extra);
}

unsigned CProcIf::UpdateGateWorkMode(unsigned mode)
{
    CWorkMode* workMode = GetWorkMode();
    if (t_inInitialized && !workMode->BePrimSub()) {
        // The loading thread, inside the processor's Initialized: the word applies now, so the
        // processor that switches pair mode on is seen as the hot-standby one. Calls the
        // service switch makes into other processors meanwhile count as their own.
        t_inInitialized = false;
        const unsigned old = workMode->SetWorkMode(mode);
        t_inInitialized = true;
        return old;
    }
    // Anywhere else it waits for the delayed-command thread: the switch may stop the very
    // processor asking, which must not wait for its own stop.
    QueueWorkModeWord(mode);
    return workMode->GetWorkMode();
}

unsigned CProcIf::GetGateWorkMode()
{
    return GetWorkMode()->GetWorkMode();
}
