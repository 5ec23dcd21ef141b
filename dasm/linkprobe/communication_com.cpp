// The serial link (communication_com.h): parameter parsing, opening the port, polling reads
// and flushing writes over serial::Serial. Every call into the library is wrapped: its
// exceptions become a false result or 0 bytes.
#include "communication_com.h"

#include <serial.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "common/string_util.h"

namespace linklayer {

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The Modem form's timing: a modem answers an AT command within half a second, in pieces.
constexpr unsigned kModemGapMs = 20;
constexpr unsigned kModemFirstByteWaitMs = 500;
constexpr unsigned kModemPollMs = 10;

}  // namespace

CCommunicationCom::CCommunicationCom(LinkForm form, CLinkHook* hook) : CCommunication(form, hook)
{
    if (form == LinkForm::Modem) {
        m_gap = kModemGapMs;
        m_firstByteWait = kModemFirstByteWaitMs;
        m_pollInterval = kModemPollMs;
    }
}

CCommunicationCom::~CCommunicationCom()
{
    ClosePort();
}

bool CCommunicationCom::Initialize(const std::string& link, const std::string& port,
                                   const std::string& param, unsigned gap)
{
    m_name = link;
    m_port = port;
    std::vector<std::string> pieces;
    if (SplitString(param, "/", pieces) != 4)
        return false;
    // Not checked: a rate the port refuses shows when it is opened.
    m_baudRate = static_cast<unsigned>(std::strtoul(pieces[0].c_str(), nullptr, 10));
    long bits = std::strtol(pieces[1].c_str(), nullptr, 10);
    m_byteSize = bits >= 5 && bits <= 7 ? static_cast<unsigned>(bits) : 8;
    if (pieces[2] == "1")
        m_stopBits = kStopOne;
    else if (pieces[2] == "1.5")
        m_stopBits = kStopOnePointFive;
    else if (pieces[2] == "2")
        m_stopBits = kStopTwo;
    static const char* const kParityNames[] = {"no", "odd", "even", "mark", "space"};
    for (unsigned i = 0; i < 5; ++i) {
        if (iequals(pieces[3], kParityNames[i]))
            m_parity = i;
    }
    if (m_form == LinkForm::Probe)
        m_gap = gap;
    return true;
}

bool CCommunicationCom::InitCommu(int)
{
    if (m_port.empty()) {
        m_open = 0;
        return false;
    }
    try {
        // Reads never wait in the library; a write may wait for the port to take the bytes.
        m_serial = std::make_unique<serial::Serial>(
            "", m_baudRate, serial::Timeout(0, 0, 0, kWriteTimeoutMs, 0),
            static_cast<serial::bytesize_t>(m_byteSize), static_cast<serial::parity_t>(m_parity),
            static_cast<serial::stopbits_t>(m_stopBits), serial::flowcontrol_none);
        m_serial->setPort(m_port);
        m_serial->open();
    } catch (const std::exception&) {
        m_serial.reset();
        m_open = 0;
        return false;
    }
    m_open = 1;
    return true;
}

void CCommunicationCom::ClosePort()
{
    if (!m_serial)
        return;
    // Closed here rather than by the library's destructor, which would end the process on
    // the exception of a close that failed; such a port object is let go without it.
    try {
        m_serial->close();
        m_serial.reset();
    } catch (const std::exception&) {
        (void)m_serial.release();
    }
    m_open = 0;
}

void CCommunicationCom::ReleaseCommu()
{
    ClosePort();
}

bool CCommunicationCom::isOpen() const
{
    try {
        return m_serial && m_serial->isOpen();
    } catch (const std::exception&) {
        return false;
    }
}

unsigned CCommunicationCom::ReadAvailable(unsigned char* buf, unsigned len)
{
    if (len == 0 || !isOpen())
        return 0;
    try {
        size_t available = m_serial->available();
        if (available == 0)
            return 0;
        unsigned n = static_cast<unsigned>(m_serial->read(buf, std::min<size_t>(available, len)));
        // The Modem form keeps every piece as a block of its own.
        if (n > 0 && m_form == LinkForm::Modem)
            AddRawRx(buf, n);
        return n;
    } catch (const std::exception& e) {
        ReportFault(e);
        return 0;
    }
}

unsigned CCommunicationCom::ReadBytes(unsigned char* buf, unsigned len)
{
    const Clock::time_point begin = Clock::now();
    unsigned n = 0;
    for (;;) {
        n = ReadAvailable(buf, len);
        if (n > 0 || len == 0 || m_firstByteWait == 0 ||
            Clock::now() - begin >= std::chrono::milliseconds(m_firstByteWait))
            break;
        SleepMs(m_pollInterval);
    }
    if (n > 0) {
        while (n < len && m_gap != 0) {
            SleepMs(m_gap);
            unsigned more = ReadAvailable(buf + n, len - n);
            if (more == 0)
                break;
            n += more;
        }
        if (m_form == LinkForm::Probe)
            AddRawRx(buf, n);
        return n;
    }
    if (isOpen())
        TraceLine("R (000)");
    return 0;
}

bool CCommunicationCom::WriteBytes(const unsigned char* data, unsigned len)
{
    if (!isOpen())
        return false;
    bool all = false;
    try {
        m_serial->flushInput();
        m_serial->flushOutput();
        all = len == 0 || m_serial->write(data, len) == len;
    } catch (const std::exception& e) {
        ReportFault(e);
        return false;
    }
    if (len != 0)
        AddRawTx(data, len);
    return all;
}

void CCommunicationCom::ReportFault(const std::exception& e)
{
    if (m_form != LinkForm::Modem)
        return;
    std::string message = LinkMessage(kMsgLinkFault);
    if (m_faultReported == 0) {
        m_faultReported = 1;
        std::cout << e.what() << std::endl;
        if (m_hook != nullptr && !message.empty())
            m_hook->LogWarning(message);
        return;
    }
    OutputDebugMsg(message);
}

}  // namespace linklayer
