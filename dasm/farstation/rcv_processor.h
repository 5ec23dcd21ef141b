// CRcvProcessor: the UDP socket of one channel (bound to 0.0.0.0 and the channel's local
// port), its receive thread running the socket's event loop, and the send used by the
// channel's sending pass. Every received datagram goes to the receiver given at construction
// (the station manager's dispatcher, remote_station_mng.h), on the receive thread, in arrival
// order, in place in a 2048-byte buffer; a longer datagram arrives cut to 2048 bytes.
//
// At most one receive is ever pending: Stop leaves the pending one queued in the event loop
// and Start finds it there instead of arming a second one, so two receives never share the
// buffer and the sender endpoint, however often the channel is stopped and started. Once it
// completes, what else the socket holds is read in batches without waiting (recvmmsg) before
// the receive is armed again, so a busy link costs one turn of the event loop per batch, not
// per datagram. The socket asks for a receive buffer of 4 MiB (as far as net.core.rmem_max
// allows) to carry a busy link over the moments the receive thread is off its core.
//
// Threads: Start and Stop come from the channel's scan thread, init and the destructor from
// the thread that owns the channel; Send from any thread. Handlers run on the receive thread.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/thread_sync.h"

namespace farstation {

class CRcvProcessor {
public:
    using Endpoint = boost::asio::ip::udp::endpoint;
    // (sender, local port, bytes, length); the bytes are valid for the call only.
    using Receiver =
        std::function<void(const Endpoint& sender, uint16_t localPort, const uint8_t* data,
                           size_t length)>;

    explicit CRcvProcessor(Receiver receiver);
    // Stops the thread, shuts the socket down and closes it.
    virtual ~CRcvProcessor();
    CRcvProcessor(const CRcvProcessor&) = delete;
    CRcvProcessor& operator=(const CRcvProcessor&) = delete;

    // (Re)creates the IPv4 socket; port 0 leaves it unbound. A port that cannot be bound
    // leaves no socket and logs "fail binding udp port %d: %s". Call before Start.
    bool init(uint16_t port);
    bool HasSocket();
    uint16_t LocalPort() const { return m_port; }

    // Stop, then run the receive thread anew; true.
    bool Start();
    // Stops the event loop (a pending receive stays queued) and joins the receive thread;
    // true.
    bool Stop();

    // Sends a copy of the bytes to `to`; the completion logs a failure. Dropped silently
    // without a socket, bytes or length.
    void send(const uint8_t* bytes, size_t length, const Endpoint& to);

private:
    static unsigned RcvThreadProc(void* sync);
    void RunLoop();
    void start_receive();
    void handle_receive(const boost::system::error_code& error, size_t bytes);
    void Deliver(const Endpoint& sender, const uint8_t* data, size_t length);
    void DrainQueued();
    void CloseSocket();

    Receiver m_receiver;
    boost::asio::io_context m_io;
    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
    std::mutex m_socketMutex;  // the socket pointer and the start of its operations
    Endpoint m_sender;
    std::unique_ptr<uint8_t[]> m_buffer;
    std::unique_ptr<uint8_t[]> m_batch;  // kDrainBatch buffers of the batched reads
    uint16_t m_port = 0;
    std::atomic<bool> m_receivePending{false};
    std::thread* m_thread = nullptr;
    CThreadSync<CRcvProcessor> m_sync;
};

}  // namespace farstation
