// What the link layer's tests share: a TCP peer on 127.0.0.1 (a port chosen by the system,
// listening or only bound, so that connections are refused until it listens) and a recording
// stand-in for the hook that the alarm plug-in fills, and a modem that answers in pieces.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "communication.h"
#include "link_hook.h"

namespace linkprobe_test {

using namespace std::chrono_literals;

class TcpPeer {
public:
    // Binds 127.0.0.1 port 0; listens at once unless told not to.
    explicit TcpPeer(bool listening = true);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    unsigned short Port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string Address() const;
    void Listen();
    // Closes the listening socket: connections are refused from now on.
    void StopListening();
    // Takes the next connection (closing the one before); false when none came in time.
    bool Accept(std::chrono::milliseconds timeout = 5s);
    void Send(const std::string& bytes);
    // Reads until count bytes came, the peer closed or the time-out passed.
    std::string Receive(size_t count, std::chrono::milliseconds timeout = 5s);
    // Whether the connection's other side has closed it (end of stream seen in time).
    bool SeesClose(std::chrono::milliseconds timeout = 5s);
    void CloseConnection();

private:
    int m_listen = -1;
    int m_conn = -1;
    unsigned short m_port = 0;
};

// The alarm plug-in's words for the three link messages.
class RecordingHook : public linklayer::CLinkHook {
public:
    std::string LinkText(int id) const override;
    bool Debugging() const override { return debug; }
    void LogDebug(const std::string& text) override { debugLines.push_back(text); }
    void LogWarning(const std::string& text) override { warnings.push_back(text); }

    // How many debug lines hold part.
    size_t DebugCount(const std::string& part) const;

    bool debug = true;
    std::vector<std::string> debugLines;
    std::vector<std::string> warnings;
};

inline const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// One ReadBytes of link while a modem, after 100 ms, sends the pieces 3 ms apart (well
// within the 20 ms a Modem-form link waits for a further piece); what it read.
std::string ReadReplyInPieces(linklayer::CCommunication& link,
                              const std::function<void(const std::string&)>& send,
                              const std::vector<std::string>& pieces);

}  // namespace linkprobe_test
