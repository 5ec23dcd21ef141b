// CCommunicationClient: a link over a TCP client connection (WireLink of lib/wirelink). The
// address is "a.b.c.d:port", optionally followed by "/...?key=value&..." whose only key is
// DCN (ignoring case, above 1). Every write drops unread input first and reconnects a link
// whose peer went away; connect and write wait at most 2 s.
#pragma once

#include <memory>
#include <string>

#include "communication.h"

class WireLink;

namespace linklayer {

class CCommunicationClient : public CCommunication {
public:
    static constexpr unsigned kConnectTimeoutMs = 2000;
    static constexpr unsigned kWriteTimeoutMs = 2000;

    explicit CCommunicationClient(LinkForm form = LinkForm::Probe, CLinkHook* hook = nullptr);
    // Closes the connection.
    ~CCommunicationClient() override;

    // link: the link name; remote: the address; param and gap are not used. True when the
    // address is host and port; otherwise host and port stay as they were.
    bool Initialize(const std::string& link, const std::string& remote, const std::string& param,
                    unsigned gap) override;
    // Connects first when the socket is closed; counts the attempt (CommunicationLinkFailed
    // or CommunicationLinkSucc). True when all len bytes were written.
    bool WriteBytes(const unsigned char* data, unsigned len) override;
    // 0 after a 100 ms pause when the socket is closed; else one read with the first read
    // time-out, and in the Modem form further reads with the gap time-out while the buffer
    // is not full.
    unsigned ReadBytes(unsigned char* buf, unsigned len) override;
    bool isOpen() const override;
    // Makes the WireLink; connect 0 stops there (true), otherwise connects when the socket
    // is closed and answers whether it is open now.
    bool InitCommu(int connect) override;
    // Deletes the WireLink; the open flag keeps its value.
    void ReleaseCommu() override;

    const std::string& GetHost() const { return m_host; }
    unsigned short GetPort() const { return m_port; }

private:
    // One "key=value" piece of the address tail.
    void ProcParmUnit(const std::string& piece);
    bool Connect();

    std::unique_ptr<WireLink> m_link;
    std::string m_host;
    unsigned short m_port = 0;
    unsigned m_firstReadTimeout = 2;  // ms of the first read of ReadBytes
    unsigned m_gapTimeout = 0;        // ms of each further read; 0: no further read
};

}  // namespace linklayer
