// The registry's look-ups and changes, equipment loading into it, driver binding at run time,
// and the read API that plug-ins receive.
#include "corehub/equip_registry.h"

#include <cppconn/exception.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/event_dump.h"
#include "corehub/monitor_point.h"
#include "corehub/setparm_record.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

namespace {

// Where each equipment was last found in the registry, by a hash of its key: the value road
// looks equipment up ten thousand times a round, and a bisection touches some fourteen
// equipment records scattered over the heap, one cache miss after the other. A hint is only a
// guess, checked against the record it points to, so it needs no care when the registry
// changes: a stale hint fails the check and the bisection renews it. Hints are single atomic
// words; callers holding the shared lock may renew them at the same time.
constexpr size_t kHintSlots = size_t(1) << 16;
std::atomic<uint32_t> g_hints[kHintSlots];  // position + 1; 0 for none

// Multiplies the station by an odd constant, adds the equipment number and keeps the low 16 bits.
// For example, station 0 equipment 5 gives slot 5, and station 1 equipment 5 gives 0x79B1 + 5 =
// 0x79B6. Two keys may share a slot and overwrite each other's hint, which costs only a bisection.
std::atomic<uint32_t>& HintOf(uint32_t sta, uint32_t equip)
{
    // Equipment numbers of one station are mostly dense: they map to distinct slots.
    return g_hints[(equip + sta * 0x9E3779B1u) & (kHintSlots - 1)];
}

// Needs EquipArray sorted by CompareEquip. A positive result means the record sorts after the key,
// so the search moves left. at is written only on a hit.
CEquip* Bisect(uint32_t sta, uint32_t equip, size_t& at)
{
    size_t lo = 0;
    size_t hi = EquipArray.size();
    while (lo < hi) {
        // Written as lo + (hi - lo) / 2 so the sum cannot overflow on a large range.
        size_t mid = lo + (hi - lo) / 2;
        CEquip* e = EquipArray[mid];
        // A null entry ends the search as not found rather than being dereferenced.
        if (e == nullptr) {
            return nullptr;
        }
        int c = e->CompareEquip(sta, equip);
        if (c == 0) {
            at = mid;
            return e;
        }
        if (c > 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

}  // namespace

// Tries the hinted position first and accepts it only when IsEquip confirms the key. Otherwise it
// bisects and stores the found position plus one.
CEquip* _getEquip(uint32_t sta, uint32_t equip)
{
    std::atomic<uint32_t>& hint = HintOf(sta, equip);
    const uint32_t guess = hint.load(std::memory_order_relaxed);
    // A hint of 4 names EquipArray[3]. The bound check matters because the registry may have
    // shrunk since the hint was stored.
    if (guess != 0 && guess <= EquipArray.size()) {
        CEquip* e = EquipArray[guess - 1];
        if (e != nullptr && e->IsEquip(sta, equip)) {
            return e;
        }
    }
    size_t at = 0;
    CEquip* e = Bisect(sta, equip, at);
    // Keeps at + 1 within 32 bits; a position that large is simply not hinted.
    if (e != nullptr && at < UINT32_MAX) {
        hint.store(static_cast<uint32_t>(at + 1), std::memory_order_relaxed);
    }
    return e;
}

// Equal keys keep their insertion order. _loadEquip appends without sorting, so this must run
// before look-ups rely on the bisection.
void _SortEquip()
{
    std::stable_sort(EquipArray.begin(), EquipArray.end(), [](const CEquip* a, const CEquip* b) {
        return a->CompareEquip(b->StaNo(), b->EquipNo()) < 0;
    });
}

// A linear scan, so it finds the equipment even while the registry is unsorted. Erasing keeps the
// remaining order, so a sorted registry stays sorted and needs no re-sort.
CEquip* _rmvEquip(uint32_t sta, uint32_t equip)
{
    for (auto it = EquipArray.begin(); it != EquipArray.end(); ++it) {
        CEquip* e = *it;
        if (e->IsEquip(sta, equip)) {
            if (CDrvIf* drv = e->GetDrvIf()) {
                detachEquip(drv, e);
            }
            EquipArray.erase(it);
            return e;
        }
    }
    return nullptr;
}

// DetachDrv is called even when drv is null; the host is told to forget the equipment number only
// when there is one.
CDrvIf* detachEquip(CDrvIf* drv, CEquip* e)
{
    if (e == nullptr) {
        return nullptr;
    }
    e->DetachDrv(drv);
    if (drv != nullptr) {
        drv->rmvEquip(e->EquipNo());
    }
    return nullptr;
}

namespace {

// One event per message of a driver host's list, then the list is cleared.
void DriverMessagesToEvents(CDrvIf* drv, uint32_t sta, CMsgRtn& msgs, bool typedText, bool warn)
{
    CMonitorPoint station(sta);
    for (int i = 0; i < msgs.MsgCount(); ++i) {
        const char* text = msgs.GetMsg(i);
        uint32_t flag = 0;
        // Only for a failed initialisation are the messages marked as text-type events.
        if (typedText) {
            CEventItem::SetEvtTypeTxt(flag);
        }
        EquipEvent ev;
        ev.source = &station;
        // Gives each message a distinct identity made of the driver's station, the next system
        // event number and the driver's name.
        ev.identify = string_format("S%u_%u_%s", drv->StaNo(), GetNextSysEventId(), drv->DrvName().c_str());
        ev.level = 6;
        ev.text = text;
        ev.scheme = 3;
        ev.flag = flag;
        RaiseEquipEvent(ev);
        if (warn) {
            log_warn("%s", text);
        }
    }
    // Leaves the list empty for whatever the caller does with it next.
    msgs.Clear();
}

}  // namespace

// A non-zero Initialize result is success. The host is registered and attached before Start, so a
// start that returns 0 or reports messages raises events but still hands back the host.
CDrvIf* allocateDrv(const std::string& name, CEquip* e, int start)
{
    CMsgRtn msgs;
    auto* drv = new CDrvIf(name);
    if (drv->Initialize(e->StaNo(), &msgs) != 0) {
        DrvIfArray.push_back(drv);
        e->AttachDrv(drv);
        if (start != 0) {
            int started = drv->Start(&msgs);
            if (started == 0 || msgs.MsgCount() > 0) {
                DriverMessagesToEvents(drv, e->StaNo(), msgs, false, false);
            }
            msgs.Clear();
        }
        return drv;
    }
    // On a failed initialisation the messages become text-type events and warnings; the host is
    // then released and deleted.
    DriverMessagesToEvents(drv, e->StaNo(), msgs, true, true);
    drv->ReleaseAll();
    delete drv;
    e->UpdateEquipStatus(kCommuUnknown, kCommuMask);
    return nullptr;
}

namespace {

// Load messages become level-6 events of the station (and warnings).
void RaiseLoadMessages(const CEquip* e, CMsgRtn& msgs)
{
    CMonitorPoint station(e->StaNo());
    for (int i = 0; i < msgs.MsgCount(); ++i) {
        EquipEvent ev;
        ev.source = &station;
        // Identities are built from station, equipment and the message's position, so they repeat
        // for the same position on a later load.
        ev.identify = string_format("E%u_%u_%u", e->StaNo(), e->EquipNo(), i);
        ev.level = 6;
        ev.text = msgs.GetMsg(i);
        ev.scheme = 3;
        RaiseEquipEvent(ev);
        log_warn("%s", msgs.GetMsg(i));
    }
}

}  // namespace

// The equipment is appended before Initialize, so it stays in the registry and is returned even
// when loading reported problems.
CEquip* _loadEquip(sql::Statement* statement, sql::ResultSet* row)
{
    auto* e = new CEquip;
    EquipArray.push_back(e);
    CMsgRtn msgs;
    if (e->Initialize(statement, row, &msgs, true) == 0) {
        RaiseLoadMessages(e, msgs);
    }
    return e;
}

CEquip* _loadEquip(const EquipRow& row, CEquipConfigSource& source)
{
    auto* e = new CEquip;
    EquipArray.push_back(e);
    CMsgRtn msgs;
    if (e->Initialize(row, source, &msgs, true) == 0) {
        RaiseLoadMessages(e, msgs);
    }
    return e;
}

void _InitEquipSubstruct()
{
    for (CEquip* e : EquipArray) {
        e->InitSubstruct();
    }
}

CSetParmRecord* _getSetParm(uint32_t sta, uint32_t equip, uint32_t setNo)
{
    CEquip* e = _getEquip(sta, equip);
    return e != nullptr ? e->GetSetParm(setNo) : nullptr;
}

// Null when the equipment, the YC or its writable record is missing.
CSetParmRecord* _getSetParmYC(uint32_t sta, uint32_t equip, uint32_t yc)
{
    CEquip* e = _getEquip(sta, equip);
    CYCRcord* r = e != nullptr ? e->GetYC(yc) : nullptr;
    return r != nullptr ? r->GetWritable() : nullptr;
}

CSetParmRecord* _getSetParmYX(uint32_t sta, uint32_t equip, uint32_t yx, unsigned state)
{
    CEquip* e = _getEquip(sta, equip);
    CYXRcord* r = e != nullptr ? e->GetYX(yx) : nullptr;
    if (r == nullptr) {
        return nullptr;
    }
    // A non-zero state selects the record from GetWritableR, zero the one from GetWritableD.
    return state != 0 ? r->GetWritableR() : r->GetWritableD();
}

CEquip* GetEquip(uint32_t sta, uint32_t equip)
{
    EquipReadGuard lock;
    CEquip* e = _getEquip(sta, equip);
    if (e != nullptr) {
        // The counter is raised while the shared lock is still held, before the caller gets the
        // pointer.
        e->incAccessing();
    }
    return e;
}

CEquip* GetEquipByIndex(uint32_t index)
{
    EquipReadGuard lock;
    if (index >= EquipArray.size()) {
        return nullptr;
    }
    // Position is in registry order; the entry is not checked for null before the counter is
    // raised.
    CEquip* e = EquipArray[index];
    e->incAccessing();
    return e;
}

// The station number is ignored and every equipment is folded in. Bits 0x08, 0x20, 0x40 and 0x80
// are OR-ed, and the low three bits take the largest value. For example, 0x22 and 0x0B give 0x2B.
uint32_t GetStaStatus(unsigned)
{
    uint32_t word = 0;
    forEachEquip([&word](CEquip* e) {
        uint32_t st = e->GetExposeEquipStatus();
        word |= st & (0x20 | 0x08 | 0x40 | 0x80);
        if ((st & 7) > (word & 7)) {
            word = (word & ~7u) | (st & 7);
        }
    });
    return word;
}

unsigned char GetStaStatus_BYTE(unsigned sta)
{
    return static_cast<unsigned char>(GetStaStatus(sta) & 0xFF);
}

int GetEquipCount(unsigned)
{
    EquipReadGuard lock;
    return static_cast<int>(EquipArray.size());
}

uint32_t GetEquipStatus(unsigned sta, unsigned equip)
{
    if (equip == 0) {
        return GetStaStatus(sta);
    }
    // 8 is the word for an absent equipment.
    uint32_t word = 8;
    forEquip(sta, equip, [&word](CEquip* e) {
        if (e == nullptr) {
            return;
        }
        word = e->GetExposeEquipStatus();
        // With bit 0x80 set and the application's setting on, bits 0x08, 0x10, 0x20, 0x40 and
        // 0x100 are cleared.
        if ((word & 0x80) != 0 && getCoreHubApp()->isGuardOffAllAbnormal()) {
            word &= ~0x178u;
        }
    });
    return word;
}

unsigned char GetEquipStatus_BYTE(unsigned sta, unsigned equip)
{
    return static_cast<unsigned char>(GetEquipStatus(sta, equip) & 0xFF);
}

unsigned GetEquipNo(unsigned, unsigned index)
{
    EquipReadGuard lock;
    // Out-of-range positions give 0.
    return index < EquipArray.size() ? EquipArray[index]->EquipNo() : 0;
}

int GetEquipName(unsigned sta, unsigned equip, char* buffer, unsigned size)
{
    if (equip == 0 || buffer == nullptr) {
        return 0;
    }
    int copied = 0;
    forEquip(sta, equip, [&](CEquip* e) {
        if (e == nullptr) {
            return;
        }
        std::string name = e->EquipNm();
        // Copies only when the name and its terminating zero fit: a size of 8 takes names up to 7
        // characters. Otherwise the buffer is untouched and 0 is returned.
        if (name.size() < size) {
            std::memcpy(buffer, name.c_str(), name.size() + 1);
            copied = 1;
        }
    });
    return copied;
}

namespace {

int GuardOffAllAbnormal(int word)
{
    // With bit 8 set and the application's setting on, bits 0x100 to 0x800 are cleared.
    if ((word & 8) != 0 && getCoreHubApp()->isGuardOffAllAbnormal()) {
        word &= ~0x0F00;
    }
    return word;
}

}  // namespace

int GetYCValue(unsigned sta, unsigned equip, unsigned yc, float& value)
{
    // 0x100 is returned for an absent equipment, without the clearing above.
    int word = 0x100;
    forEquip(sta, equip, [&](CEquip* e) {
        if (e != nullptr) {
            word = GuardOffAllAbnormal(e->GetYC(yc, value));
        }
    });
    return word;
}

int GetYXStatus(unsigned sta, unsigned equip, unsigned yx, int& state)
{
    int word = 0x100;
    forEquip(sta, equip, [&](CEquip* e) {
        if (e != nullptr) {
            word = GuardOffAllAbnormal(e->GetYX(yx, state));
        }
    });
    return word;
}

int YCExist(unsigned sta, unsigned equip, unsigned yc, int& writable)
{
    int exists = 0;
    forEquip(sta, equip, [&](CEquip* e) {
        CYCRcord* r = e != nullptr ? e->GetYC(yc) : nullptr;
        if (r != nullptr) {
            // writable is set only when the point exists, and left alone otherwise.
            writable = r->SetNo() != 0 ? 1 : 0;
            exists = 1;
        }
    });
    return exists;
}

int YXExist(unsigned sta, unsigned equip, unsigned yx, int& writable)
{
    int exists = 0;
    forEquip(sta, equip, [&](CEquip* e) {
        CYXRcord* r = e != nullptr ? e->GetYX(yx) : nullptr;
        if (r != nullptr) {
            // Writable when either the state-1 or the state-0 command number is non-zero.
            writable = (r->SetNo_R() != 0 || r->SetNo_D() != 0) ? 1 : 0;
            exists = 1;
        }
    });
    return exists;
}

int GetEventPackage(long mask, unsigned char* buffer, unsigned& length)
{
    std::vector<CEventItem*> events;
    int result = 0;
    try {
        // Events are collected under the shared lock; this function deletes each one afterwards.
        forEachEquip([&](CEquip* e) { e->ListAllEvent(events, static_cast<uint32_t>(mask)); });
        if (!events.empty()) {
            Json::Value array(Json::arrayValue);
            for (const CEventItem* ev : events) {
                Json::Value v = ev->toJson();
                if (!v.isNull()) {
                    array.append(v);
                }
            }
            if (!array.empty()) {
                std::string text = WriteCompactJson(array);
                if (!text.empty()) {
                    // The copy needs room for the terminator. Text of 40 characters with length 40
                    // is not copied, and length stays 40, so the caller must offer more than that.
                    if (text.size() < length && buffer != nullptr) {
                        std::memcpy(buffer, text.c_str(), text.size() + 1);
                    }
                    length = static_cast<unsigned>(text.size());
                    result = 1;
                }
            }
        }
    } catch (const std::exception& ex) {
        // Only std::exception is caught; the collected events are still deleted below.
        log_warn("ERR: exception in %s on line %d", "GetEventPackage", __LINE__);
        log_warn("ERR: %s", ex.what());
        result = 0;
    }
    for (CEventItem* ev : events) {
        delete ev;
    }
    return result;
}
