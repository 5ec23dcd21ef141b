// The station registry, the datagram dispatcher and its queued form (remote_station_mng.h).
// The handlers the dispatcher calls are in station_packs.cpp.
#include "remote_station_mng.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "common/module_frame.h"
#include "station_datagram.h"

namespace farstation {
namespace {

// At least four workers, so a machine reporting one or two hardware threads (or 0, which
// hardware_concurrency may report when it cannot tell) still gets four; one with 16 gets 16.
size_t PoolSize()
{
    return std::max<size_t>(4, std::thread::hardware_concurrency());
}

}  // namespace

// Services and events start as do-nothing base objects, so the dispatcher and the round steps find
// objects to call before any setter runs.
CRemoteStationMng::CRemoteStationMng(uint32_t localStaNo, SettingsReader reader, SteadyClock clock)
    : m_localStaNo(localStaNo),
      m_reader(std::move(reader)),
      m_clock(std::move(clock)),
      m_services(std::make_shared<CStationServices>()),
      m_events(std::make_shared<CStationEvents>()),
      m_pool("farstation packs", PoolSize(), true)
{
}

CRemoteStationMng::~CRemoteStationMng() = default;

CRemoteStationMng::StationPtr CRemoteStationMng::GetStation(uint32_t staNo, bool create)
{
    {
        // Lookups that hit take only the shared lock; a miss leaves this scope and drops the lock
        // before the settings are read.
        std::shared_lock<std::shared_mutex> lock(m_mapLock);
        auto it = m_stations.find(staNo);
        if (it != m_stations.end())
            return it->second;
        // This size check only spares building a station that would be refused; other threads may
        // insert before the exclusive lock is taken, so it is repeated there.
        if (!create || m_stations.size() >= kMaxStations)
            return nullptr;
    }
    // Built outside the lock: reading the settings may wait for the database.
    StationSettings settings = m_reader ? m_reader(staNo) : StationSettings();
    auto station = std::make_shared<CRemoteStation>(staNo, m_localStaNo, std::move(settings),
                                                    m_clock);
    std::unique_lock<std::shared_mutex> lock(m_mapLock);
    // Re-checked under the exclusive lock: when two threads create the same number at once, the
    // first insert wins and the other thread's freshly built station is discarded, so every caller
    // shares one mirror per number.
    auto it = m_stations.find(staNo);
    if (it != m_stations.end())
        return it->second;  // another thread made it meanwhile
    if (m_stations.size() >= kMaxStations)
        return nullptr;
    m_stations.emplace(staNo, station);
    return station;
}

bool CRemoteStationMng::rmvStationIfNoEquip(uint32_t staNo)
{
    // Declared before the lock, so if the map held the last reference, the station is destroyed
    // only after the unlock below.
    StationPtr removed;  // released after the lock
    std::unique_lock<std::shared_mutex> lock(m_mapLock);
    auto it = m_stations.find(staNo);
    // An unknown number and a station still read by local equipment both give false and leave the
    // map unchanged.
    if (it == m_stations.end() || it->second->LocalEquipCount() != 0)
        return false;
    removed = std::move(it->second);
    m_stations.erase(it);
    lock.unlock();
    return true;
}

std::vector<CRemoteStationMng::StationPtr> CRemoteStationMng::Stations()
{
    std::shared_lock<std::shared_mutex> lock(m_mapLock);
    // A snapshot: callers walk it without the lock, stations erased meanwhile stay alive through
    // the copied pointers, and stations added later are not in it.
    std::vector<StationPtr> out;
    out.reserve(m_stations.size());
    for (const auto& entry : m_stations)
        out.push_back(entry.second);
    return out;
}

size_t CRemoteStationMng::StationCount()
{
    std::shared_lock<std::shared_mutex> lock(m_mapLock);
    return m_stations.size();
}

void CRemoteStationMng::UpdateInterruptedTick()
{
    for (const StationPtr& station : Stations()) {
        // Stations in kLinkLost keep their timing untouched.
        if (station->LinkState() != CRemoteStation::kLinkLost)
            station->RestartSilence();
    }
}

void CRemoteStationMng::SetServices(std::shared_ptr<CStationServices> services)
{
    std::lock_guard<std::mutex> lock(m_servicesLock);
    // A null argument puts back a do-nothing base, so Services() never returns null;
    // SetEventHandler below accepts null and the dispatcher checks for it.
    m_services = services ? std::move(services) : std::make_shared<CStationServices>();
}

void CRemoteStationMng::SetEventHandler(std::shared_ptr<CStationEvents> events)
{
    std::lock_guard<std::mutex> lock(m_servicesLock);
    m_events = std::move(events);
}

std::shared_ptr<CStationServices> CRemoteStationMng::Services()
{
    std::lock_guard<std::mutex> lock(m_servicesLock);
    // Hands out a copy of the pointer, so the caller keeps that services object alive even if
    // SetServices replaces it meanwhile.
    return m_services;
}

void CRemoteStationMng::RunRoundSteps()
{
    // One services object and one station snapshot serve the whole round; a station created
    // mid-round waits for the next round.
    std::shared_ptr<CStationServices> services = Services();
    services->OfferTimerSyn(*this);
    const std::vector<StationPtr> stations = Stations();
    for (const StationPtr& station : stations) {
        switch (station->ProcCfgChg()) {
        case CRemoteStation::kSynchrUpload:
            // Round steps pass false; ExecuteForceSynChrCmd passes true for the same calls.
            services->CfgSynchrUp(*this, station, false);
            break;
        case CRemoteStation::kSynchrDownload:
            services->CfgSynchrDown(*this, station, false);
            break;
        default:
            break;
        }
    }
    for (const StationPtr& station : stations)
        station->BackupCfgChg();
    for (const StationPtr& station : stations)
        station->InitCfgChgTmp();
}

void CRemoteStationMng::ExecuteForceSynChrCmd(const StationPtr& station)
{
    if (!station)
        return;
    switch (station->TakeForcedSynchr()) {
    case CRemoteStation::kSynchrUpload:
        Services()->CfgSynchrUp(*this, station, true);
        break;
    case CRemoteStation::kSynchrDownload:
        Services()->CfgSynchrDown(*this, station, true);
        break;
    default:
        break;
    }
}

int CRemoteStationMng::_ProcRcvedPack(const UdpEndpoint& sender, uint16_t localPort,
                                      const uint8_t* data, size_t length)
{
    if (data == nullptr || !EnvelopeLengthOk(length)) {
        log_warn("received pack length too small, len=%zu", data == nullptr ? 0 : length);
        return 0;
    }
    // The CRC is only checked once the length check has passed.
    if (!EnvelopeCrcOk(data, length)) {
        log_warn("received pack CRC error, packlen=%zu", length);
        return 0;
    }
    // The station number is the first u32; create is false, so a datagram never adds a station.
    StationPtr station = GetStation(ReadU32(data), false);
    if (!station)
        return 0;
    const uint32_t type = ReadU32(data + 4);
    // Every datagram that got this far moves the reply endpoint, whatever its type.
    station->LearnEndpoint(sender, localPort);
    const uint8_t* payload = data + kEnvelopeHeader;
    // The length is above 16, so the payload holds at least 7 bytes.
    const uint32_t n = static_cast<uint32_t>(length - kEnvelopeOverhead);
    switch (type) {
    case kPackSizes:
        station->ProcStationPack(payload, n);
        return 1;
    case kPackEquipStatus:
        station->AddEquipPack(payload, n);
        return 1;
    case kPackYC:
        station->AddYCPack(payload, n);
        return 1;
    case kPackYX:
        station->AddYXPack(payload, n);
        return 1;
    case kPackAck:
        station->SetParmAckPack(payload, n);
        return 1;
    case kPackServiceInfo:
        station->SvcInfPack(payload, n);
        return 1;
    case kPackIdentity:
        station->ProcEquipDistinguishPack(payload, n);
        return 1;
    case kPackEvents: {
        std::vector<StationEventRecord> records;
        ReadEventPack(payload, n, records);
        // The handler is copied under the services lock and called after it is released, so
        // SetEventHandler can run meanwhile and a handler never runs under that lock.
        std::shared_ptr<CStationEvents> events;
        {
            std::lock_guard<std::mutex> lock(m_servicesLock);
            events = m_events;
        }
        if (events)
            events->Handle(*station, records);
        station->AddEventPack(payload, n);  // a sign of life whatever the records held
        return 1;
    }
    case kPackUrgent:
        station->ProcUrgentPack(payload, n);
        return 1;
    default:
        return 0;  // a received type 4, or one this driver does not know
    }
}

int CRemoteStationMng::ProcRcvedPack(const UdpEndpoint& sender, uint16_t localPort,
                                     const uint8_t* data, size_t length)
{
    if (data == nullptr)
        return 0;
    // Shorter than 8 bytes, the type reads as UINT32_MAX, so such a datagram falls under the
    // ordinary limit and the dispatcher drops it later.
    const uint32_t type = length >= 8 ? ReadU32(data + 4) : UINT32_MAX;
    const bool urgent = type == kPackAck || type == kPackEvents || type == kPackUrgent;
    // Refused only when more than the limit wait: with 100 tasks pending an acknowledgement is
    // queued (100 ≤ 255) but a YC pack is refused (100 > 63).
    if (m_pool.pending() > (urgent ? kUrgentQueueLimit : kQueueLimit))
        return 0;
    // The bytes are copied because the caller's buffer need not outlive this call; the task
    // ignores the dispatcher's result, so 1 here means only queued.
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + length);
    m_pool.dispatch([this, sender, localPort, copy] {
        _ProcRcvedPack(sender, localPort, copy->data(), copy->size());
    });
    return 1;
}

}  // namespace farstation
