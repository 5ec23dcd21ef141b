// CRcvProcessor: socket set-up, the receive thread's loop, the receive and send operations
// (rcv_processor.h).
#include "rcv_processor.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include "common/module_frame.h"
#include "station_datagram.h"

namespace farstation {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Datagrams one batched read takes, and the most read after one completed receive before
// the event loop gets its turn again (a stop is seen between batches as well).
constexpr unsigned kDrainBatch = 32;
constexpr size_t kDrainLimit = 1024;

// The socket's receive buffer asked of the kernel, which caps it at net.core.rmem_max: some
// 4,000 station datagrams, tens of milliseconds of a busy link, so that the receive thread
// losing its core for a moment loses no datagram (the usual default holds about 200).
constexpr int kSocketReceiveBytes = 4 * 1024 * 1024;

}  // namespace

CRcvProcessor::CRcvProcessor(Receiver receiver)
    : m_receiver(std::move(receiver)),
      m_buffer(new uint8_t[kReceiveBufferSize]),
      m_batch(new uint8_t[kDrainBatch * kReceiveBufferSize]),
      m_sync(this)
{
}

CRcvProcessor::~CRcvProcessor()
{
    Stop();
    CloseSocket();
}

void CRcvProcessor::CloseSocket()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (!m_socket)
        return;
    boost::system::error_code ignored;
    m_socket->shutdown(udp::socket::shutdown_both, ignored);
    m_socket->close(ignored);
    // A receive pending on it completes as aborted the next time the loop runs; its handler
    // then arms the receive on the new socket.
    m_socket.reset();
}

bool CRcvProcessor::init(uint16_t port)
{
    CloseSocket();
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_port = port;
    auto socket = std::make_unique<udp::socket>(m_io);
    boost::system::error_code error;
    socket->open(udp::v4(), error);
    if (error)
        return false;
    socket->set_option(asio::socket_base::receive_buffer_size(kSocketReceiveBytes), error);
    if (error)
        log_debug("udp port %d keeps the default receive buffer: %s", static_cast<int>(port),
                  error.message().c_str());
    if (port != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        socket->bind(udp::endpoint(udp::v4(), port), error);
        if (error) {
            boost::system::error_code ignored;
            socket->close(ignored);
            log_warn("fail binding udp port %d: %s", static_cast<int>(port), error.message().c_str());
            return false;
        }
    }
    m_socket = std::move(socket);
    return true;
}

bool CRcvProcessor::HasSocket()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_socket != nullptr;
}

bool CRcvProcessor::Start()
{
    Stop();
    m_io.restart();
    return StartWorkerThread(m_thread, m_sync, &CRcvProcessor::RcvThreadProc);
}

bool CRcvProcessor::Stop()
{
    // run() returns at once; a receive already armed stays queued for the next Start.
    m_io.stop();
    return StopWorkerThread(m_thread, m_sync);
}

unsigned CRcvProcessor::RcvThreadProc(void* sync)
{
    static_cast<CThreadSync<CRcvProcessor>*>(sync)->instance()->RunLoop();
    return 0;
}

void CRcvProcessor::RunLoop()
{
    start_receive();
    while (!m_sync.isSignal()) {
        try {
            if (!m_io.stopped()) {
                m_io.run();  // blocks while a receive or send is pending
                continue;
            }
            // Stopped by Stop, or out of work because there is no socket.
            m_sync.waitSignal(10);
        } catch (const std::exception& e) {
            log_warn("server network exception: %s", e.what());
        } catch (...) {
            log_warn("unknown exception in server network thread");
        }
    }
}

void CRcvProcessor::start_receive()
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    // One receive at a time: a second one would share the buffer and the sender endpoint.
    if (!m_socket || m_receivePending)
        return;
    m_socket->async_receive_from(
        asio::buffer(m_buffer.get(), kReceiveBufferSize), m_sender,
        [this](const boost::system::error_code& error, size_t bytes) { handle_receive(error, bytes); });
    // Set after the call: the handler runs only on this (the receive) thread, inside run().
    m_receivePending = true;
}

void CRcvProcessor::handle_receive(const boost::system::error_code& error, size_t bytes)
{
    m_receivePending = false;
    if (error) {
        log_warn("handle_receive: error: %s", error.message().c_str());
    } else if (bytes > 0) {
        Deliver(m_sender, m_buffer.get(), bytes);
        DrainQueued();
    }
    if (!m_io.stopped())
        start_receive();
}

void CRcvProcessor::Deliver(const Endpoint& sender, const uint8_t* data, size_t length)
{
    try {
        m_receiver(sender, m_port, data, length);
    } catch (const std::exception& e) {
        log_warn("handle_receive: Error parsing incoming message: %s", e.what());
    } catch (...) {
        log_warn("handle_receive: unknown error while parsing incoming message");
    }
}

void CRcvProcessor::DrainQueued()
{
    mmsghdr msgs[kDrainBatch];
    iovec iov[kDrainBatch];
    sockaddr_storage from[kDrainBatch];
    for (size_t done = 0; done < kDrainLimit && !m_io.stopped();) {
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(m_socketMutex);
            if (!m_socket || !m_socket->is_open())
                return;
            for (unsigned i = 0; i < kDrainBatch; ++i) {
                iov[i] = {m_batch.get() + i * kReceiveBufferSize, kReceiveBufferSize};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            n = recvmmsg(m_socket->native_handle(), msgs, kDrainBatch, MSG_DONTWAIT, nullptr);
        }
        if (n <= 0)
            return;  // nothing queued (or an error the armed receive reports)
        for (int i = 0; i < n; ++i) {
            if (msgs[i].msg_len == 0)
                continue;
            Endpoint sender;
            const size_t nameLength = std::min<size_t>(msgs[i].msg_hdr.msg_namelen, sender.capacity());
            std::memcpy(sender.data(), &from[i], nameLength);
            sender.resize(nameLength);
            Deliver(sender, m_batch.get() + i * kReceiveBufferSize, msgs[i].msg_len);
        }
        done += static_cast<size_t>(n);
        if (static_cast<unsigned>(n) < kDrainBatch)
            return;
    }
}

void CRcvProcessor::send(const uint8_t* bytes, size_t length, const Endpoint& to)
{
    if (bytes == nullptr || length == 0)
        return;
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (!m_socket)
        return;
    // The copy lives as long as the operation, so the caller may free its bytes at once.
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes, bytes + length);
    m_socket->async_send_to(asio::buffer(*copy), to,
                            [copy](const boost::system::error_code& error, size_t) {
                                if (error)
                                    log_warn("handle_send: error: %s", error.message().c_str());
                            });
}

}  // namespace farstation
