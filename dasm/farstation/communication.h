// CCommunication: one UDP channel of the remote-station driver, the local port that the
// equipment rows with one `local_addr` text share. This file holds the channel's socket half:
// its link key, local port and scan period, the receive processor on that port
// (rcv_processor.h), Send, and the sending pass of the stations' set-parameter queues. The
// equipment, the scan thread and the channel's command queue join this class with the link
// manager that creates channels.
//
// Which channel sends a station's items: the channel of the local port on which the station
// was last heard, and only while it has a socket. Other channels only give up the station's
// expired items, so nothing waits for ever when that channel is gone. Items of a station
// never heard from are composed (their tries counted, nothing sent) and expire.
//
// Threads: Initialize and destruction on the thread that owns the channel; StartRcv/StopRcv
// and the sending pass on the channel's scan thread; Send from any thread. The station
// manager must outlive the channel's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rcv_processor.h"
#include "remote_station.h"

namespace farstation {

class CRemoteStationMng;

class CCommunication {
public:
    static constexpr unsigned kDefaultScanPeriodMs = 400;

    // stations: the manager whose dispatcher receives this channel's datagrams and whose
    // stations the sending pass serves (not owned).
    explicit CCommunication(CRemoteStationMng* stations);
    // Stops the receive thread and closes the socket.
    virtual ~CCommunication();
    CCommunication(const CCommunication&) = delete;
    CCommunication& operator=(const CCommunication&) = delete;

    // Link key = local_addr, local port = its decimal value (strtol, 16 bits). When the time
    // parameter splits at "/" into exactly two pieces, the scan period is the first piece
    // (strtoul) and the socket is bound to the local port, whose result is returned;
    // otherwise the period stays 400 ms, there is no socket and the result is false.
    // communication_param is not used.
    bool Initialize(const std::string& localAddr, const std::string& commParam,
                    const std::string& timeParam);
    // The text names this channel: it equals the link key, ignoring letter case.
    bool BeLink(const std::string& text) const;
    const std::string& LinkKey() const { return m_linkKey; }
    uint16_t LocalPort() const { return m_localPort; }
    unsigned ScanPeriodMs() const { return m_scanPeriodMs; }
    bool HasSocket() { return m_rcv->HasSocket(); }

    // Start or stop only the receive processor (the scan thread does this itself).
    bool StartRcv() { return m_rcv->Start(); }
    bool StopRcv() { return m_rcv->Stop(); }

    // Hands a datagram to the receive processor; dropped without a socket.
    void Send(const UdpEndpoint& to, const uint8_t* bytes, size_t length);

    // The sending pass over every station, in station-number order: a station this channel
    // sends for (see above) gets at most one compose per 200 ms (shared by all channels) and
    // its due items leave in one type-4 datagram towards its reply endpoint. Run by the scan
    // thread on every pass, before the channel's own command.
    void SendSetParmPacks();

private:
    // This channel sends the items of a station heard on localPort.
    bool SendsFor(uint16_t localPort);

    CRemoteStationMng* m_stations;
    std::string m_linkKey;
    uint16_t m_localPort = 0;
    unsigned m_scanPeriodMs = kDefaultScanPeriodMs;
    std::unique_ptr<CRcvProcessor> m_rcv;
};

}  // namespace farstation
