// WireLink: a TCP client whose connect, read and write each block the caller for at most a
// given time-out, and a purge of input already received. Addresses are numeric only; names
// are never resolved. The event loop, timer and socket live behind Impl so that users of
// this header do not compile Asio. One object belongs to one thread at a time: it has no
// lock and runs its private event loop on the calling thread, only inside its own calls.
#pragma once

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <string>

#define KEL_WIRELINK_API __attribute__((visibility("default")))

class KEL_WIRELINK_API WireLink {
public:
    WireLink();
    virtual ~WireLink();
    WireLink(const WireLink&) = delete;
    WireLink& operator=(const WireLink&) = delete;

    // Connects to a numeric IPv6 (optionally with "%scope") or IPv4 address. False for a
    // name, for an already open link, and for a refused or timed-out attempt (the socket is
    // then closed, and connect may be called again at once).
    bool connect(const std::string& host, unsigned short port,
                 boost::posix_time::time_duration timeout);

    // One receive of at most length bytes. A time-out gives 0 and keeps the link open; end of
    // stream or any other error closes it and gives the bytes read so far (0).
    size_t read(unsigned char* buffer, size_t length, boost::posix_time::time_duration timeout);

    // One send, which may take fewer than length bytes: the caller sends the rest. Any error,
    // the time-out included, closes the link.
    size_t write(const unsigned char* buffer, size_t length,
                 boost::posix_time::time_duration timeout);

    // Drops every byte already received, without waiting. False when the link is not open,
    // when the peer has ended the stream (the link is then closed) or on another error.
    bool purgeReadBuf();

    // Whether the socket exists and is open: the test the link layers use for "link up".
    bool isOpen() const;

private:
    struct Impl;

    void check_deadline();
    static void handle_async_rcv_snd(const boost::system::error_code& ec, size_t n,
                                     boost::system::error_code* ecOut, size_t* nOut);
    void runUntilDone(boost::posix_time::time_duration timeout, boost::system::error_code& ec);
    template <class StartOp>
    size_t transfer(StartOp start, bool keepOnTimeout, boost::posix_time::time_duration timeout);
    void closeSocket();

    std::unique_ptr<Impl> impl_;
};

// Sets FD_CLOEXEC on fd so that programs started by the process do not inherit it; returns
// what fcntl returned.
KEL_WIRELINK_API int handleCloseOnExec(int fd);
