// CCommunication: set-up from the equipment row's texts, the life cycle of the scan thread,
// Send and the sending pass of set-parameter items (communication.h). Equipment and commands
// are channel_equip.cpp, the scan thread's work scan_cycle.cpp.
#include "communication.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/string_util.h"
#include "equip_base.h"
#include "remote_station_mng.h"
#include "station_datagram.h"

namespace farstation {

CCommunication::CCommunication(CRemoteStationMng* stations)
    : m_stations(stations),
      m_rcv(std::make_unique<CRcvProcessor>(
          [stations](const UdpEndpoint& sender, uint16_t localPort, const uint8_t* data,
                     size_t length) {
              if (stations != nullptr)
                  stations->_ProcRcvedPack(sender, localPort, data, length);
          }))
{
}

CCommunication::CCommunication(std::shared_ptr<CRemoteStationMng> stations)
    : CCommunication(stations.get())
{
    m_stationsHold = std::move(stations);
}

CCommunication::~CCommunication()
{
    Stop();  // before the equipment goes: the scan thread uses it
    m_rcv->Stop();
    std::lock_guard<std::recursive_mutex> lock(m_equips.Mutex());
    m_byStaAddr.clear();
    m_equips.Clear();
}

CCommunication* CCommunication::CreateCommunication(std::shared_ptr<CRemoteStationMng> stations,
                                                    const std::string& localAddr,
                                                    const std::string& commParam,
                                                    const std::string& timeParam)
{
    auto* channel = new CCommunication(std::move(stations));
    channel->Initialize(localAddr, commParam, timeParam);
    return channel;
}

bool CCommunication::Initialize(const std::string& localAddr, const std::string&,
                                const std::string& timeParam)
{
    m_linkKey = localAddr;
    m_localPort = static_cast<uint16_t>(std::strtol(localAddr.c_str(), nullptr, 10));
    std::vector<std::string> pieces;
    if (SplitString(timeParam, "/", pieces) != 2)
        return false;  // 400 ms and no socket
    m_scanPeriodMs = static_cast<unsigned>(std::strtoul(pieces[0].c_str(), nullptr, 10));
    return m_rcv->init(m_localPort);
}

bool CCommunication::BeLink(const std::string& text) const
{
    return iequals(m_linkKey, text);
}

// ---- life cycle ----

unsigned CCommunication::TickPeriod(unsigned scanPeriodMs, size_t equipCount)
{
    size_t divisor = 1;
    if (equipCount >= 1 && equipCount <= 31)
        divisor = equipCount;
    else if (equipCount >= 32)
        divisor = equipCount / (equipCount / 32);
    return std::max<unsigned>(kMinTickMs, static_cast<unsigned>(scanPeriodMs / divisor));
}

// ---- sending ----

void CCommunication::Send(const UdpEndpoint& to, const uint8_t* bytes, size_t length)
{
    m_rcv->send(bytes, length, to);
}

bool CCommunication::SendsFor(uint16_t localPort)
{
    // A socketless channel may carry the same port number (a malformed time parameter, a
    // port taken by another channel); it must not take the station's turn and drop it.
    return localPort == m_localPort && m_rcv->HasSocket();
}

void CCommunication::SendSetParmPacks()
{
    if (m_stations == nullptr)
        return;
    std::vector<uint8_t> items;
    for (const auto& station : m_stations->Stations()) {
        CSetParmMng& queue = station->SetParmQueue();
        UdpEndpoint endpoint;
        uint16_t heardOn = 0;
        const bool heard = station->GetReplyEndpoint(endpoint, heardOn);
        if (heard && !SendsFor(heardOn)) {
            queue.ExpireItems();  // the station's own channel sends; expiry is everyone's
            continue;
        }
        if (!queue.TakeComposeTurn())
            continue;
        const unsigned count = queue.ComposeSendBuf(items);
        // Never heard: the items stay queued, tries counted, until they expire.
        if (count == 0 || !heard)
            continue;
        std::vector<uint8_t> datagram = BuildSetParmDatagram(station->StaNo(), count, items);
        Send(endpoint, datagram.data(), datagram.size());
    }
}

}  // namespace farstation
