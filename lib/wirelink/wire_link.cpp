// WireLink on Boost.Asio: each call starts one asynchronous operation and runs the object's
// private io_context on the caller's thread until that operation completes, while a deadline
// timer cancels the socket's pending operations when the call's time-out passes. Nothing runs
// between calls. Address parsing is Asio's numeric parsing; there is no resolver here.
#include "wire_link.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct WireLink::Impl {
    asio::io_context loop;
    asio::deadline_timer deadline{loop};
    std::unique_ptr<tcp::endpoint> endpoint;
    std::unique_ptr<tcp::socket> socket;
};

int handleCloseOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

WireLink::WireLink() : impl_(std::make_unique<Impl>()) {
    impl_->deadline.expires_at(boost::posix_time::pos_infin);
    check_deadline();
}

WireLink::~WireLink() {
    closeSocket();
    // The pending timer wait refers to this object; it is dropped, never run, when the
    // io_context goes with impl_.
}

bool WireLink::isOpen() const {
    return impl_->socket && impl_->socket->is_open();
}

void WireLink::closeSocket() {
    if (isOpen()) {
        error_code ignored;
        impl_->socket->close(ignored);
    }
}

void WireLink::check_deadline() {
    auto& deadline = impl_->deadline;
    // Re-read the expiry: a wait that fired for an earlier call's deadline must not cancel
    // the operation of a later call that has set a new one.
    if (deadline.expires_at() <= asio::deadline_timer::traits_type::now()) {
        if (impl_->socket) {
            error_code ignored;
            impl_->socket->cancel(ignored);  // completes them with operation_aborted; stays open
        }
        deadline.expires_at(boost::posix_time::pos_infin);
    }
    deadline.async_wait([this](const error_code&) { check_deadline(); });
}

void WireLink::handle_async_rcv_snd(const error_code& ec, size_t n, error_code* ecOut,
                                    size_t* nOut) {
    *ecOut = ec;
    *nOut = n;
}

void WireLink::runUntilDone(boost::posix_time::time_duration timeout, error_code& ec) {
    // The operation has only been started: nothing runs before run_one, so setting the
    // deadline here is the same as setting it first.
    impl_->deadline.expires_from_now(timeout);
    while (ec == asio::error::would_block) {
        if (impl_->loop.run_one() == 0) {
            impl_->loop.restart();  // only after a stop; the timer wait keeps the loop busy
        }
    }
}

bool WireLink::connect(const std::string& host, unsigned short port,
                       boost::posix_time::time_duration timeout) {
    error_code ec;
    asio::ip::address address;
    // IPv6 first: Asio takes an optional "%scope" (an interface name for link-local
    // addresses, otherwise a number) and refuses an address part longer than 63 characters.
    auto v6 = asio::ip::make_address_v6(host, ec);
    if (!ec) {
        address = v6;
    } else {
        auto v4 = asio::ip::make_address_v4(host, ec);
        if (ec) {
            return false;  // not a numeric address: names are never resolved
        }
        address = v4;
    }

    tcp::endpoint wanted(address, port);
    if (!impl_->endpoint || *impl_->endpoint != wanted) {
        impl_->endpoint = std::make_unique<tcp::endpoint>(wanted);
    }
    if (!impl_->socket) {
        impl_->socket = std::make_unique<tcp::socket>(impl_->loop);
    }
    auto& socket = *impl_->socket;
    if (socket.is_open()) {
        return false;  // connect only on a closed link; the open one is kept
    }

    // Open before the connect so the descriptor is close-on-exec before any byte moves.
    socket.open(impl_->endpoint->protocol(), ec);
    if (ec) {
        return false;
    }
    handleCloseOnExec(socket.native_handle());

    ec = asio::error::would_block;
    size_t unused = 0;
    socket.async_connect(*impl_->endpoint, [&ec, &unused](const error_code& e) {
        handle_async_rcv_snd(e, 0, &ec, &unused);
    });
    runUntilDone(timeout, ec);

    if (ec || !socket.is_open()) {
        closeSocket();
        return false;
    }
    return true;
}

// One read-some or write-some as one operation. keepOnTimeout: a read that timed out keeps
// the link, so a reader may poll with short time-outs; a write that timed out may have left
// part of a frame on the wire, so the link is closed.
template <class StartOp>
size_t WireLink::transfer(StartOp start, bool keepOnTimeout,
                          boost::posix_time::time_duration timeout) {
    if (!isOpen()) {
        return 0;
    }
    error_code ec = asio::error::would_block;
    size_t n = 0;
    start(*impl_->socket,
          [&ec, &n](const error_code& e, size_t done) { handle_async_rcv_snd(e, done, &ec, &n); });
    runUntilDone(timeout, ec);
    if (ec && !(keepOnTimeout && ec == asio::error::operation_aborted)) {
        closeSocket();
    }
    return n;
}

size_t WireLink::read(unsigned char* buffer, size_t length,
                      boost::posix_time::time_duration timeout) {
    auto start = [&](tcp::socket& s, auto done) {
        s.async_read_some(asio::buffer(buffer, length), done);
    };
    return transfer(start, true, timeout);
}

size_t WireLink::write(const unsigned char* buffer, size_t length,
                       boost::posix_time::time_duration timeout) {
    auto start = [&](tcp::socket& s, auto done) {
        s.async_write_some(asio::buffer(buffer, length), done);
    };
    return transfer(start, false, timeout);
}

bool WireLink::purgeReadBuf() {
    if (!isOpen()) {
        return false;
    }
    auto& socket = *impl_->socket;
    error_code ec;
    // A non-blocking receive drains what is there and also sees the end of stream, which
    // FIONREAD alone ("available") reports as 0 bytes, indistinguishable from a quiet link.
    socket.non_blocking(true, ec);
    if (ec) {
        return false;
    }
    unsigned char scratch[1024];
    bool ok = true;
    for (;;) {
        socket.receive(asio::buffer(scratch), 0, ec);
        if (!ec) {
            continue;
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            break;
        }
        ok = false;
        if (ec == asio::error::eof) {
            closeSocket();
        }
        break;
    }
    if (socket.is_open()) {
        socket.non_blocking(false, ec);
    }
    return ok;
}
