// The serial talk channel (serial_communication.h): the line parameters, opening and closing the
// port, the paced reads and the flushing write.
#include "serial_communication.h"

#include <serial.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/string_util.h"

namespace twinsync {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using Clock = std::chrono::steady_clock;

constexpr unsigned kPollMs = 10;

void SleepMs(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CSerialCommunication::CSerialCommunication() = default;

CSerialCommunication::~CSerialCommunication()
{
    Stop();
    ReleaseCom();
}

int CSerialCommunication::Initialize(const std::string& port, const std::string& param, unsigned cycle)
{
    Lock lock(ChannelLock());
    m_portName = port;
    std::vector<std::string> pieces;
    if (SplitString(param, "/", pieces) != 4)
        return 0;
    m_baud = static_cast<uint32_t>(std::strtoul(pieces[0].c_str(), nullptr, 10));
    const long bits = std::strtol(pieces[1].c_str(), nullptr, 10);
    m_dataBits = bits >= 5 && bits <= 7 ? static_cast<uint32_t>(bits) : 8;
    if (pieces[2] == "1")
        m_stopBits = kStopOne;
    else if (pieces[2] == "1.5")
        m_stopBits = kStopOnePointFive;
    else if (pieces[2] == "2")
        m_stopBits = kStopTwo;
    // Compared over the piece's own length: "e" is even, an empty piece is none.
    static const char* const kParityNames[] = {"no", "odd", "even", "mark", "space"};
    const std::string& parity = pieces[3];
    for (uint32_t i = 0; i < 5; ++i) {
        if (strncasecmp(parity.c_str(), kParityNames[i], parity.size()) == 0) {
            m_parity = i;
            break;
        }
    }
    m_cycle = cycle;
    return 1;
}

int CSerialCommunication::Start()
{
    Stop();
    ReleaseCom();
    if (InitCom() == 0)
        return 0;
    StartThread();
    return 1;
}

int CSerialCommunication::InitCom()
{
    Lock lock(ChannelLock());
    if (m_portName.empty()) {
        m_active = 0;
        return 0;
    }
    try {
        // Reads never wait inside the library; a write may wait for the port to take the bytes.
        m_port = std::make_unique<serial::Serial>("", m_baud, serial::Timeout(0, 0, 0, kWriteTimeoutMs, 0),
                                                  static_cast<serial::bytesize_t>(m_dataBits),
                                                  static_cast<serial::parity_t>(m_parity),
                                                  static_cast<serial::stopbits_t>(m_stopBits), serial::flowcontrol_none);
        m_port->setPort(m_portName);
        m_port->open();
    } catch (const std::exception&) {
        ReleaseCom();
        return 0;
    }
    m_active = 1;
    return 1;
}

void CSerialCommunication::ReleaseCom()
{
    Lock lock(ChannelLock());
    m_active = 0;
    if (m_port == nullptr)
        return;
    // Closed here rather than by the library's destructor, which would end the process on the
    // exception of a close that failed; such a port object is let go without it.
    try {
        m_port->close();
        m_port.reset();
    } catch (const std::exception&) {
        (void)m_port.release();
    }
}

bool CSerialCommunication::IsOpen() const
{
    try {
        return m_port != nullptr && m_port->isOpen();
    } catch (const std::exception&) {
        return false;
    }
}

int CSerialCommunication::WriteBytes(const unsigned char* frame, unsigned n)
{
    if (!IsOpen())
        return 0;
    try {
        m_port->flushOutput();
        return m_port->write(frame, n) == n ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

unsigned CSerialCommunication::InnerReadBytes(unsigned char* buf, unsigned n)
{
    if (n == 0 || !IsOpen())
        return 0;
    try {
        const size_t available = m_port->available();
        if (available == 0)
            return 0;
        return static_cast<unsigned>(m_port->read(buf, std::min<size_t>(available, n)));
    } catch (const std::exception&) {
        return 0;
    }
}

unsigned CSerialCommunication::ReadBytes(unsigned char* buf, unsigned n)
{
    const Clock::time_point begin = Clock::now();
    unsigned got = 0;
    for (;;) {
        got = InnerReadBytes(buf, n);
        if (got > 0 || !IsOpen() || Clock::now() - begin >= std::chrono::milliseconds(m_firstByteWait))
            break;
        SleepMs(kPollMs);
    }
    while (got > 0 && got < n) {
        SleepMs(m_pause);
        const unsigned more = InnerReadBytes(buf + got, n - got);
        if (more == 0)
            break;
        got += more;
    }
    return got;
}

int CSerialCommunication::ReadData()
{
    unsigned char buf[kTalkFrameLen];
    // The lock is held through the wait, so a frame written meanwhile waits for the read.
    Lock lock(ChannelLock());
    const unsigned n = ReadBytes(buf, sizeof buf);
    if (n > 0)
        Received(buf, n);
    return static_cast<int>(n);
}

}  // namespace twinsync
