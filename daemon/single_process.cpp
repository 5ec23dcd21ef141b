// The instance lock: bind a datagram socket to the lock path; when the path is taken, connect
// to it to tell a live holder from a stale file. Two attempts, so a stale path is removed once
// and bound on the second try. The console texts are the daemon's own and read exactly so.
#include "daemon/single_process.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <utility>

SingleProcess::SingleProcess(std::string path) : m_path(std::move(path)) {}

SingleProcess::~SingleProcess() { release(); }

void SingleProcess::release()
{
    if (m_socket != -1) {
        ::close(m_socket);
        m_socket = -1;
    }
    if (m_owner) {
        if (::unlink(m_path.c_str()) != 0) {
            std::cout << "Could not remove FIFO.\n";
        }
        m_owner = false;
    }
}

int SingleProcess::detect()
{
    release();

    // Close-on-exec: a program the holder starts must not keep the lock after the holder died.
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket == -1) {
        std::cout << "Could not create socket: '" << std::strerror(errno) << "'.\n";
        return -1;
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most 108 bytes of the path; a longer one is cut and so names another file.
    const std::size_t pathLen = std::min(m_path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, m_path.data(), pathLen);
    const auto bindLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathLen);

    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&addr), bindLen) == 0) {
            m_owner = true;
            return 0;
        }
        if (errno != EADDRINUSE) {
            std::cout << "Could not bind to socket: '" << std::strerror(errno) << "'.\n";
            continue;
        }
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            return 1;  // a live process answers on the path; keep the connected socket
        }
        if (errno == ECONNREFUSED) {
            ::unlink(m_path.c_str());  // nobody behind the path: stale, take it over
            continue;
        }
        std::cout << "Could not connect to socket: '" << std::strerror(errno) << "'.\n";
    }

    std::cout << "Could neither connect to an existing daemon nor become one.\n";
    ::close(m_socket);
    m_socket = -1;
    return -1;
}
