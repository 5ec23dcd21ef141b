// A station's event packs (type 8): the records' layout and their reading, the five readers
// of the JSON texts the records carry, and CStationEvents, which raises a station's plain
// text and system events and hands its confirmations of stored events to the core as
// "EVTPROCDESCR" commands. The datagram envelope is remote_station_mng.cpp; the station is
// marked alive by CRemoteStation::AddEventPack.
// An event or confirmation names an equipment by the station's number plus the station's
// offset; one that is no equipment of this driver fed by the sending station is raised at
// station level (a plain event) or passed over (a numbered confirmation), so a station cannot
// write onto another station's events. Station texts are logged as arguments only.
// Threads: the receive thread of the port the pack arrived on; nothing here holds a station
// lock while it calls the core.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/time_value.h"

namespace farstation {

class CEquipBase;
class CRemoteStation;

struct StationEventRecord {
    uint32_t level = 0;
    uint32_t alarmScheme = 0;
    uint32_t flag = 0;
    uint32_t confirm = 0;  // 0: a plain event
    std::string eventTime;
    std::string handlingTime;
    std::string text;  // empty when 480 bytes or more
};

// Reads the pack's records into out. The count word is returned; a count outside 1-15 reads
// nothing. Reading stops at a time text over 19 bytes or at a text or length word that would
// run past the payload (the records before it stay). Lengths never wrap.
uint32_t ReadEventPack(const uint8_t* payload, uint32_t n, std::vector<StationEventRecord>& out);

// The readers: true when the object reads and its "Event" is non-empty (see each).
bool UnpackEquipEvent(const std::string& text, unsigned& sta, unsigned& equip, std::string& event);
// "EquipEventPackage": also "EquipNm"; both texts non-empty.
bool UnpackEquipEvent(const std::string& text, unsigned& sta, unsigned& equip, std::string& name,
                      std::string& event);
bool UnpackConfirmedEquipEvent(const std::string& text, unsigned& sta, unsigned& equip,
                               std::string& event, std::string& handling, std::string& desc);
bool UnpackConfirmedYCEvent(const std::string& text, unsigned& sta, unsigned& equip,
                            unsigned& ycNo, std::string& event, std::string& handling,
                            std::string& desc);
bool UnpackConfirmedYXEvent(const std::string& text, unsigned& sta, unsigned& equip,
                            unsigned& yxNo, std::string& event, std::string& handling,
                            std::string& desc);
bool UnpackConfirmedTxtEvent(const std::string& text, std::string& identify, std::string& event,
                             std::string& handling, std::string& desc);

class CStationEvents {
public:
    // Runs fn on the local equipment of that number when one exists; false otherwise.
    using EquipLookup = std::function<bool(unsigned equipNo, const std::function<void(CEquipBase&)>& fn)>;
    // The earliest unhandled stored event of (station, equipment, point, type letter, level)
    // within [from, to]; nothing when none (or no database).
    struct EventKey {
        unsigned sta = 0;
        unsigned equip = 0;
        unsigned point = 0;
        std::string letter;
        unsigned level = 0;
    };
    using EventFinder = std::function<std::optional<CTime>(const EventKey& key, const CTime& from,
                                                            const CTime& to)>;

    // lookup empty: the driver's `some`; finder empty: the search in ycyxevt.
    explicit CStationEvents(EquipLookup lookup = {}, EventFinder finder = {});

    // Handles the records of one pack from the station (under the gateway's station number).
    void Handle(CRemoteStation& station, const std::vector<StationEventRecord>& records);

    // The search in ycyxevt through the driver's pool, every value bound.
    static std::optional<CTime> FindStoredEvent(const EventKey& key, const CTime& from,
                                                const CTime& to);

private:
    void Plain(CRemoteStation& station, const StationEventRecord& r);
    void Confirmation(CRemoteStation& station, const StationEventRecord& r);
    // The local number of a station's equipment number when that equipment exists here and
    // is fed by the station; 0 otherwise. fn (may be empty) runs on it.
    unsigned LocalEquip(CRemoteStation& station, unsigned remoteNo,
                        const std::function<void(CEquipBase&)>& fn);

    EquipLookup m_lookup;
    EventFinder m_finder;
};

}  // namespace farstation
