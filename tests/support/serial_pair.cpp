// SerialPair: a serial cable for tests, made of two pseudo-terminals that socat joins
// (testsupport.h). socat runs as a LiveProcess; its device links live in a TempDir. The pair
// holds a descriptor on each end: the far one is the test's side of the cable, the near one
// only keeps socat from ending when the code under test closes its port.
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace kel::test {
namespace {

int openRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

}  // namespace

SerialPair::SerialPair() : near_(tmp_.file("near")), far_(tmp_.file("far")) {
  socat_ = std::make_unique<LiveProcess>(std::vector<std::string>{
      "socat", "pty,raw,echo=0,link=" + near_, "pty,raw,echo=0,link=" + far_});
  const bool ready = waitFor(
      [&] { return std::filesystem::exists(near_) && std::filesystem::exists(far_); }, 5s);
  if (!ready) {
    throw std::runtime_error("socat made no pseudo-terminal pair: " + socat_->err());
  }
  nearFd_ = openRaw(near_);
  farFd_ = openRaw(far_);
}

SerialPair::~SerialPair() {
  unplug();
}

void SerialPair::writeFar(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(farFd_, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{farFd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      throw std::runtime_error("cannot write to " + far_);
    }
  }
}

std::string SerialPair::readFar(size_t count, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{farFd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t r = ::read(farFd_, buf, sizeof buf);
    if (r > 0) got.append(buf, static_cast<size_t>(r));
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  return got;
}

void SerialPair::drainFar() {
  char buf[4096];
  while (::read(farFd_, buf, sizeof buf) > 0) {
  }
}

size_t SerialPair::pendingNear() const {
  // Every descriptor of a terminal shares its input queue, so the pair's own one tells.
  int n = 0;
  if (nearFd_ < 0 || ::ioctl(nearFd_, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

void SerialPair::pause() {
  if (socat_) socat_->signal(SIGSTOP);
}

void SerialPair::resume() {
  if (socat_) socat_->signal(SIGCONT);
}

void SerialPair::unplug() {
  if (socat_) {
    // SIGTERM lets socat remove its device links.
    socat_->signal(SIGTERM);
    socat_->signal(SIGCONT);  // a paused socat sees the SIGTERM only once it runs again
    socat_->wait(5s);
    socat_.reset();
  }
  for (int* fd : {&nearFd_, &farFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace kel::test
