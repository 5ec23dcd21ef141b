// The replication manager's link: the data socket towards the twin, the checks on who sent a
// datagram, and the replication thread that, Running, refreshes the mirror and sends the
// image, urgent data and events, and, StandBy, receives and feeds the core every 200 ms; in
// both roles it sends the relayed commands when they are due.
// What the datagrams hold and how they are applied is realtime_mng.cpp.
#include <algorithm>
#include <chrono>

#include "common/exproc_callbacks.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "common/time_value.h"
#include "pair_messages.h"
#include "realtime_mng.h"

namespace twinsync {

namespace {

using Clock = CReplicationState::Clock;
constexpr auto kFeedPeriod = std::chrono::milliseconds(200);
constexpr unsigned kReceiveDeadlineMs = 10;

}  // namespace

void CRealTimeMng::Start(CMsgRtn* rtn)
{
    Start(m_link.twin, m_link.remotePort, m_link.localPort, m_link.dataCycle, rtn);
}

int CRealTimeMng::Start(const std::string& twin, uint16_t remotePort, uint16_t localPort, uint32_t dataCycle,
                        CMsgRtn* msgs)
{
    Stop();
    _initEquipMemory();
    m_dataCycle = std::max<uint32_t>(dataCycle, 200);
    m_udp = std::make_unique<UDPClient>();
    const std::string port = std::to_string(remotePort);
    const int portNo = static_cast<int>(localPort);
    int bound = 1;
    if (!m_udp->init(twin, port, localPort, false)) {
        if (m_udp->init(twin, port, localPort, true)) {
            m_warn(m_app != nullptr ? m_app->Format(kMsgPortShared, portNo)
                                    : string_format("data port %d is shared with another socket", portNo));
        } else {
            const std::string text = m_app != nullptr ? m_app->Format(kMsgPortFailed, portNo)
                                                      : string_format("data port %d cannot be bound", portNo);
            if (msgs != nullptr)
                AddMsgCut(msgs, text);
            else
                m_warn(text);
            m_udp.reset();
            bound = 0;
        }
    }
    m_sync.setSignal(false);
    m_thread = std::make_unique<std::thread>([this] { RealTThreadProc(); });
    return bound;
}

void CRealTimeMng::Stop()
{
    if (m_thread && m_thread->get_id() == std::this_thread::get_id())
        return;
    if (m_thread) {
        m_sync.setSignal(true);
        m_thread->join();
        m_thread.reset();
        m_sync.setSignal(false);
    }
    m_udp.reset();
}

void CRealTimeMng::Send(const uint8_t* buf, size_t len)
{
    if (!m_udp || len == 0)
        return;
    const int n = m_udp->isOpen() ? m_udp->send(buf, len) : 0;
    if (n < static_cast<int>(len))
        m_warn(string_format("send failed, only %d bytes of total %d bytes are sent", std::max(n, 0),
                             static_cast<int>(len)));
}

int64_t CRealTimeMng::ReadData()
{
    if (!m_udp || !m_udp->isOpen())
        return 0;
    UdpPeer from;
    const int n = m_udp->receive(m_rcvBuf.data(), m_rcvBuf.size(), kReceiveDeadlineMs, &from);
    if (n <= 0)
        return 0;
    // Only the twin's data socket may feed this gateway's core or relay commands to it.
    const UdpPeer& twin = m_udp->remote();
    if (from.address != twin.address || from.port != twin.port) {
        m_warn(string_format("received realtime package from %s:%u, not the twin, and is discarded",
                             from.addressText().c_str(), static_cast<unsigned>(from.port)));
        return n;
    }
    ReadPacket(m_rcvBuf.data(), static_cast<uint32_t>(n));
    return n;
}

void CRealTimeMng::RealTThreadProc()
{
    const SendFn send = [this](const uint8_t* b, uint32_t n) { Send(b, n); };
    // A pause between two datagrams of an image serves urgent data and what arrives.
    const auto pause = [this, &send](uint32_t ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            if (m_sync.isSignal())
                return false;
            SendUrgentData(send, Clock::now());
            SendSetParm();
            if (ReadData() == 0 && !m_udp)
                m_sync.waitSignal(kReceiveDeadlineMs);
        }
        return !m_sync.isSignal();
    };

    // The mirror is read from the database first (a manager without a database keeps what
    // it was given). A failure is raised as an equipment event with what it explained.
    m_sync.waitSignal(10);
    if (m_app != nullptr) {
        CMsgRtn msgs;
        if (LoadMirror(&msgs) != 0 && exproc::fpUpdateEquipEvent != nullptr) {
            for (int i = 0; i < msgs.MsgCount(); ++i) {
                CTime now = CTime::GetCurrentTime();
                exproc::fpUpdateEquipEvent(m_station, 0, 30, &now, msgs.GetMsg(i), "");
            }
        }
    }

    uint32_t points;
    {
        std::lock_guard<std::recursive_mutex> lock(m_equipLock);
        points = m_ycTotal + m_yxTotal;
    }
    // Equipment whose status is not known yet holds the first image back for this long.
    const auto grace = std::chrono::milliseconds(std::min<uint32_t>(4000 + points / 20, 6000));
    const auto t0 = Clock::now();
    auto lastFeed = t0;
    bool wasRunning = false;
    std::vector<uint8_t> eventBuf(kRtSegment + 256);

    while (!m_sync.isSignal()) {
        if (m_state.Role() == 1) {
            if (!wasRunning)
                UpdateUrgentEquip();
            bool ok = true;
            {
                std::lock_guard<std::recursive_mutex> lock(m_equipLock);
                for (CEquip* e : m_equips)
                    if (e->RenewData() == 0)
                        ok = false;
                CopyImage();
            }
            SendUrgentData(send, Clock::now());
            SendSetParm();
            ReadData();
            if (ok || Clock::now() - t0 >= grace) {
                SendImage(send, pause, m_dataCycle);
                const uint32_t n = ComposeEventDatagram(eventBuf.data());
                if (n != 0 && !m_sync.isSignal()) {
                    Send(eventBuf.data(), n);
                    pause(SegmentPause(m_dataCycle));
                }
            }
            m_state.StampSend(Clock::now());
            m_sync.waitSignal(10);
            wasRunning = true;
        } else {
            if (wasRunning) {
                ForgetReceived();
                lastFeed = Clock::now();
            }
            SendSetParm();
            if (ReadData() == 0 && !m_udp)
                m_sync.waitSignal(kReceiveDeadlineMs);
            if (Clock::now() - lastFeed >= kFeedPeriod) {
                UpdateData();
                lastFeed = Clock::now();
            }
            wasRunning = false;
        }
    }
}

}  // namespace twinsync
