// CRemoteStation: the comparison of the local equipment with what the station announced, the
// per-slot comparison flags with their round reset, the round's configuration step and the
// forced-synchronisation request (remote_station.h). The synchronisation itself goes through
// the station services (station_services.h); the scan pass that runs all this is
// scan_cycle.cpp.
#include <algorithm>
#include <cstring>

#include "common/module_frame.h"
#include "common/string_util.h"
#include "dasm/common/driver_callbacks.h"
#include "equip_base.h"
#include "farstation_app.h"
#include "remote_station.h"

namespace farstation {
namespace {

// What the comparison of one slot needs of the station, read under its lock.
struct SlotView {
    bool hasIdentity = false;
    EquipIdentity identity;
    uint8_t record[EquipIdentity::kSize] = {};
    bool ycAnnounced = false;
    uint32_t ycCount = 0;
    bool yxAnnounced = false;
    uint32_t yxCount = 0;
    bool equipCountsAgree = false;
};

}  // namespace

int CRemoteStation::CompareEquipCount()
{
    // Until a sizes pack has arrived the counts are treated as agreeing, so nothing is flagged
    // from the initial zero counts.
    if (!m_sizesReceived)
        return 0;
    return m_localEquipCount.load() == m_remoteEquipCount.load() ? 0 : kEquipCountDiffers;
}

int CRemoteStation::CompareEquipCfg(CEquipBase& equip)
{
    // The slot indexes the station's announced data for this equipment, and the whole view is
    // copied under one lock so every field below comes from the same moment.
    const uint32_t slot = equip.MirrorSlot();
    SlotView view;
    {
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
        // A zero return means the station announced no identity record for the slot; the identity
        // checks further down are then skipped.
        view.hasIdentity = GetEquipDistinguishCode(slot, view.record, sizeof view.record) != 0;
        if (view.hasIdentity)
            view.identity = EquipIdentity::Decode(view.record);
        view.ycAnnounced = EquipYCCountValid(slot);
        view.ycCount = GetEquipYCCount(slot);
        view.yxAnnounced = EquipYXCountValid(slot);
        view.yxCount = GetEquipYXCount(slot);
        // The count agreement is read again inside the lock so it matches the slot data;
        // CompareEquipCount is not used here, so the sizes-received gate does not apply.
        view.equipCountsAgree = m_localEquipCount.load() == m_remoteEquipCount.load();
    }
    // The equipment reports changed agreements to the core from here on, without a lock.
    if (view.hasIdentity &&
        static_cast<uint32_t>(view.identity.equipNo) + static_cast<uint32_t>(m_settings.equipNoOffset) !=
            equip.GetEquipNo())
        return kEquipNoDiffers;
    // Worked case: announced equipNo 5 with equipNoOffset 100 must equal a local GetEquipNo of
    // 105, or kEquipNoDiffers returns before any matching state is touched.
    int result = 0;
    if (view.ycAnnounced && view.ycCount != equip.YCCount()) {
        // With equipment counts that differ, the station as a whole is held instead.
        if (view.equipCountsAgree) {
            equip.SetYCMatching(0, view.ycCount);
            result |= kYCCountDiffers;
        }
    } else {
        // Agreement, or a count the station did not announce, marks YC as matching; an unannounced
        // count is recorded as 0. A difference while equipment counts disagree leaves the earlier
        // matching state as it was.
        equip.SetYCMatching(1, view.ycAnnounced ? view.ycCount : 0);
    }
    if (view.yxAnnounced && view.yxCount != equip.YXCount()) {
        if (view.equipCountsAgree) {
            equip.SetYXMatching(0, view.yxCount);
            // A YX difference returns at once, together with any YC bit, so the identity
            // comparison below never runs for this slot in that round.
            return result | kYXCountDiffers;
        }
    } else {
        equip.SetYXMatching(1, view.yxAnnounced ? view.yxCount : 0);
    }
    if (result != 0)
        return result;
    // Weak grade, no sync mode or no identity record all count as agreement once the point counts
    // agree.
    if (m_settings.cfgSynchrGrade == kSynchrGradeWeak ||
        m_settings.cfgSynchrMode == kSynchrModeNone || !view.hasIdentity)
        return 0;
    const int strong = m_settings.cfgSynchrGrade == kSynchrGradeStrong ? 1 : 0;
    // Strong grade passes 1 to SameDistinguishCode; Normal passes 0.
    if (equip.SameDistinguishCode(view.record, sizeof view.record, strong)) {
        equip.SetCfgMatching(1);
        return 0;
    }
    equip.SetCfgMatching(0);
    return kCfgKeysDiffer;
}

// ---- flags ----

void CRemoteStation::CheckEquipSynchrTmp(uint32_t bits, int slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // While the quiet window is open, nothing is set, although the clear methods below still work
    // during it.
    if (!m_synchrTmp || InQuietWindow())
        return;
    // Only the low byte of bits is kept, and it overwrites the slot's byte rather than adding to
    // it; a negative slot writes every slot and a slot at or past kMaxEquip is ignored.
    const uint8_t value = static_cast<uint8_t>(bits);
    if (slot < 0)
        std::memset(m_synchrTmp.get(), value, kMaxEquip);
    else if (static_cast<uint32_t>(slot) < kMaxEquip)
        m_synchrTmp[slot] = value;
}

void CRemoteStation::ClrEquipSynchrTmp(uint32_t bits, int slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (!m_synchrTmp)
        return;
    const uint8_t keep = static_cast<uint8_t>(~bits);
    if (slot < 0) {
        for (uint32_t i = 0; i < kMaxEquip; ++i)
            m_synchrTmp[i] &= keep;
    } else if (static_cast<uint32_t>(slot) < kMaxEquip) {
        m_synchrTmp[slot] &= keep;
    }
}

void CRemoteStation::ClrEquipSynchrAll(uint32_t bits, int slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (!m_synchrAll)
        return;
    const uint8_t keep = static_cast<uint8_t>(~bits);
    if (slot < 0) {
        for (uint32_t i = 0; i < kMaxEquip; ++i)
            m_synchrAll[i] &= keep;
    } else if (static_cast<uint32_t>(slot) < kMaxEquip) {
        m_synchrAll[slot] &= keep;
    }
    // The recursive mutex lets this call take m_dataLock again, so a slot cleared from the round's
    // record is cleared from the pending flags too.
    ClrEquipSynchrTmp(bits, slot);
}

namespace {

// A negative slot returns the OR of all count bytes; a slot at or past count, or no array, gives
// 0.
uint8_t ByteOrAll(const uint8_t* flags, int slot, uint32_t count)
{
    if (flags == nullptr)
        return 0;
    if (slot >= 0)
        return static_cast<uint32_t>(slot) < count ? flags[slot] : 0;
    uint8_t all = 0;
    for (uint32_t i = 0; i < count; ++i)
        all |= flags[i];
    return all;
}

}  // namespace

uint8_t CRemoteStation::GetEquipSynchrTmp(int slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    return ByteOrAll(m_synchrTmp.get(), slot, kMaxEquip);
}

uint8_t CRemoteStation::GetEquipSynchr(int slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    return ByteOrAll(m_synchrAll.get(), slot, kMaxEquip);
}

void CRemoteStation::BackupCfgChg()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    // The pending flags become the previous round's record, which ProcCfgChg compares against to
    // raise a notice only on a new difference.
    if (m_synchrTmp)
        std::memcpy(m_synchrAll.get(), m_synchrTmp.get(), kMaxEquip);
}

void CRemoteStation::InitCfgChgTmp()
{
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (!m_synchrTmp)
        return;
    // Only the comparison bits are cleared; any other bits in each byte survive into the new
    // round.
    for (uint32_t i = 0; i < kMaxEquip; ++i)
        m_synchrTmp[i] &= static_cast<uint8_t>(~kComparedBits);
    // When equipment counts differ, every slot is overwritten with just kEquipCountDiffers,
    // dropping any other bits that survived the clear above.
    if (CompareEquipCount() != 0 && !InQuietWindow())
        std::memset(m_synchrTmp.get(), kEquipCountDiffers, kMaxEquip);
}

// ---- the round's configuration step and the forced request ----

CRemoteStation::SynchrAction CRemoteStation::ProcCfgChg()
{
    uint8_t pending = 0;
    uint8_t previous = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_dataLock);
        if (!m_synchrTmp)
            return kSynchrNothing;
        // Both getters take m_dataLock again, which the recursive mutex allows.
        pending = GetEquipSynchrTmp(-1);
        previous = GetEquipSynchr(-1);
    }
    if (pending == 0)
        return kSynchrNothing;
    const uint32_t local = m_localEquipCount.load();
    const uint32_t remote = m_remoteEquipCount.load();
    std::string text;
    // A notice is raised only for a bit newly set this round, and the equipment-count notice wins
    // over the equipment-number one; the count notice also needs the counts to still differ now.
    if ((pending & kEquipCountDiffers) != 0 && (previous & kEquipCountDiffers) == 0 && local != remote)
        text = FormatMsg(kMsgEquipCountDiffers, m_settings.stationName.c_str(),
                         static_cast<int>(local), static_cast<int>(remote));
    else if ((pending & kEquipNoDiffers) != 0 && (previous & kEquipNoDiffers) == 0)
        text = FormatMsg(kMsgEquipNoDiffers, m_settings.stationName.c_str());
    // The text is logged only when the core accepts the event.
    if (!text.empty() && RaiseDriverEvent(m_localStaNo, 0, kEvtCfgNotice, text.c_str()))
        log_info("%s", text.c_str());
    switch (m_settings.cfgSynchrMode) {
    case kSynchrModeUp:
        return kSynchrUpload;
    case kSynchrModeDown:
        return kSynchrDownload;
    case kSynchrModeDual: {
        const uint32_t stamp = m_remoteCfgTime.load();
        // A zero remote stamp means none was announced; equal stamps need no sync. An older remote
        // stamp gives a download and a newer one an upload.
        if (stamp == 0 || stamp == m_localCfgTime)
            return kSynchrNothing;
        return stamp < m_localCfgTime ? kSynchrDownload : kSynchrUpload;
    }
    // Manual, None and any unknown mode make no automatic choice.
    default:
        return kSynchrNothing;
    }
}

int CRemoteStation::DrawForceSynChrCmd(const std::string& text)
{
    if (iequals(text, "UP")) {
        m_forcedSynchr = kSynchrUpload;
        return 1;
    }
    if (iequals(text, "DOWN")) {
        m_forcedSynchr = kSynchrDownload;
        return 1;
    }
    // Any text other than UP or DOWN, matched without regard to case, withdraws a pending forced
    // request and returns 0.
    m_forcedSynchr = kSynchrNothing;
    return 0;
}

std::string CRemoteStation::GetPrintableCfgSynchrMode() const
{
    switch (m_settings.cfgSynchrMode) {
    case kSynchrModeUp:
        return "UP";
    case kSynchrModeDown:
        return "DOWN";
    case kSynchrModeDual:
        return "DUAL";
    case kSynchrModeManual:
        return "MANUAL";
    default:
        // None and unknown modes print as an empty string.
        return "";
    }
}

std::string CRemoteStation::GetPrintableCfgSynchrGrade() const
{
    switch (m_settings.cfgSynchrGrade) {
    case kSynchrGradeWeak:
        return "WEAK";
    case kSynchrGradeNormal:
        return "NORMAL";
    case kSynchrGradeStrong:
        return "STRONG";
    default:
        return "";
    }
}

}  // namespace farstation
