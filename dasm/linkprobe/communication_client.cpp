// The TCP client link (communication_client.h): address parsing with the DCN tail, connect on
// start or on write, reads with time-outs, writes that first drop unread input.
#include "communication_client.h"

#include <wire_link.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "common/string_util.h"

namespace linklayer {

namespace {

boost::posix_time::milliseconds Ms(unsigned ms)
{
    return boost::posix_time::milliseconds(ms);
}

// A read on a closed link pauses, so a caller polling ReadBytes does not spin.
constexpr unsigned kClosedReadPauseMs = 100;
// The Modem form's timing: a modem's answer takes up to 800 ms to start and comes in pieces.
constexpr unsigned kModemFirstReadMs = 800;
constexpr unsigned kModemGapMs = 20;

}  // namespace

CCommunicationClient::CCommunicationClient(LinkForm form, CLinkHook* hook)
    : CCommunication(form, hook)
{
    if (form == LinkForm::Modem) {
        m_firstReadTimeout = kModemFirstReadMs;
        m_gapTimeout = kModemGapMs;
    }
}

CCommunicationClient::~CCommunicationClient()
{
    m_link.reset();
}

bool CCommunicationClient::Initialize(const std::string& link, const std::string& remote,
                                      const std::string&, unsigned)
{
    m_name = link;
    std::string address = remote;
    size_t slash = remote.find('/');
    if (slash != std::string::npos && slash > 0) {
        address = remote.substr(0, slash);
        std::string tail = remote.substr(slash);
        size_t query = tail.find('?');
        if (query != std::string::npos && query + 1 < tail.size()) {
            std::vector<std::string> pieces;
            SplitString(tail.substr(query + 1), "&", pieces);
            for (const std::string& piece : pieces)
                ProcParmUnit(piece);
        }
    }
    std::vector<std::string> parts;
    if (SplitString(address, ":", parts) != 2)
        return false;
    m_host = parts[0];
    // strtoul, not stoul: a port of any length must not throw. Only its low 16 bits count.
    m_port = static_cast<unsigned short>(std::strtoul(parts[1].c_str(), nullptr, 10) & 0xFFFF);
    return true;
}

void CCommunicationClient::ProcParmUnit(const std::string& piece)
{
    std::vector<std::string> kv;
    if (SplitString(piece, "=", kv) != 2)
        return;
    if (!iequals(trim(kv[0]), "DCN"))
        return;
    long dcn = std::strtol(trim(kv[1]).c_str(), nullptr, 10);
    if (dcn > 1 && dcn <= 0x7FFFFFFF)
        m_DCN = static_cast<int>(dcn);
}

bool CCommunicationClient::isOpen() const
{
    return m_link && m_link->isOpen();
}

bool CCommunicationClient::Connect()
{
    return m_link->connect(m_host, m_port, Ms(kConnectTimeoutMs));
}

bool CCommunicationClient::InitCommu(int connect)
{
    if (!m_link)
        m_link = std::make_unique<WireLink>();
    if (connect == 0) {
        m_open = 1;
        return true;
    }
    if (!m_link->isOpen())
        Connect();
    if (!m_link->isOpen())
        return false;
    m_open = 1;
    return true;
}

void CCommunicationClient::ReleaseCommu()
{
    m_link.reset();
}

unsigned CCommunicationClient::ReadBytes(unsigned char* buf, unsigned len)
{
    if (!m_link)
        return 0;
    if (!m_link->isOpen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kClosedReadPauseMs));
        return 0;
    }
    unsigned n = 0;
    if (len != 0)
        n = static_cast<unsigned>(m_link->read(buf, len, Ms(m_firstReadTimeout)));
    while (m_gapTimeout != 0 && n > 0 && n < len) {
        unsigned more = static_cast<unsigned>(m_link->read(buf + n, len - n, Ms(m_gapTimeout)));
        if (more == 0)
            break;
        n += more;
    }
    if (n > 0) {
        AddRawRx(buf, n);
        return n;
    }
    TraceLine("R (000)");
    return 0;
}

bool CCommunicationClient::WriteBytes(const unsigned char* data, unsigned len)
{
    if (!m_link)
        return false;
    bool up = false;
    if (m_link->isOpen()) {
        // Whatever the peer sent and nobody read belongs to an earlier exchange; a peer that
        // has gone shows here as end of stream, which closes the socket.
        m_link->purgeReadBuf();
        up = m_link->isOpen();
    } else {
        up = Connect();
        if (!up && m_form == LinkForm::Probe)
            std::cerr << "fail to open the linkage: " << m_name << std::endl;
    }
    if (!up) {
        CommunicationLinkFailed();
        return false;
    }
    CommunicationLinkSucc();
    size_t written = 0;
    if (len != 0) {
        written = m_link->write(data, len, Ms(kWriteTimeoutMs));
        AddRawTx(data, len);
    }
    return written == len;
}

}  // namespace linklayer
