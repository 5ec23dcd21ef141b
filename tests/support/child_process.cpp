// Running a child process for a test: fork and exec with an argument vector (never a
// shell), standard input fed from a text, standard output and error captured, a time-out
// after which the child's whole process group is killed (runProcess); or a child that the
// test talks to while it runs (LiveProcess); and what a sanitizer build hands on to a child
// started with a clean environment. Everything the child needs is prepared before fork,
// because only async-signal-safe calls are allowed after it in a process that may have threads.
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kel::test {
namespace {

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > pos ? dirs.substr(pos, end - pos) : std::string(".");
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    pos = end + 1;
  }
  return name;  // exec fails with ENOENT and the child reports it
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> cArray(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() { closeBoth(); }
  void close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void closeBoth() { close(0), close(1); }
};

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w, n -= static_cast<size_t>(w);
  }
}

// Reads what is available; false at end of file (or a read error).
bool drain(int fd, std::string& into) {
  char buf[65536];
  while (true) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      into.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;
  }
}

// Forks and execs argv with the three pipes as its standard streams; the parent's ends are
// left in the pipes (the child's ends closed), set non-blocking.
pid_t spawnChild(const std::vector<std::string>& argv, const ProcessOptions& options, Pipe& in,
                 Pipe& out, Pipe& err) {
  if (argv.empty()) throw std::invalid_argument("runProcess: no program");

  // Writing the input to a child that already exited must not kill the test with SIGPIPE;
  // the child gets the default action back before exec.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  const std::string program = findProgram(argv[0]);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnvironment(options.env);
  std::vector<char*> cargs = cArray(args);
  std::vector<char*> cenv = cArray(env);
  const std::string execFailed = "runProcess: cannot execute " + program + "\n";
  const std::string chdirFailed = "runProcess: cannot enter " + options.workDir + "\n";

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(in.fd[0], 0);
    ::dup2(out.fd[1], 1);
    ::dup2(err.fd[1], 2);
    // Nothing else of the test process leaks into the child (database sockets above all:
    // a server started by the child would otherwise hold the test's client ends open).
    ::close_range(3, ~0U, 0);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) {
      writeAll(2, chdirFailed.data(), chdirFailed.size());
      ::_exit(127);
    }
    ::execve(program.c_str(), cargs.data(), cenv.data());
    writeAll(2, execFailed.data(), execFailed.size());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists whichever side runs first
  in.close(0), out.close(1), err.close(1);
  for (int fd : {in.fd[1], out.fd[0], err.fd[0]}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return pid;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const ProcessOptions& options) {
  Pipe in, out, err;
  const pid_t pid = spawnChild(argv, options, in, out, err);

  // A descriptor that turns readable when the child exits, so that the loop below sleeps
  // in poll instead of ticking; kernels without it get a 20 ms tick.
  const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  ProcessResult result;
  size_t written = 0;
  if (options.input.empty()) in.close(1);
  bool outOpen = true, errOpen = true, exited = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Once the child has exited, output still in the pipes is read; a grandchild that keeps
  // them open is not waited for longer than this.
  std::chrono::steady_clock::time_point drainUntil{};

  while (outOpen || errOpen || !exited) {
    const auto now = std::chrono::steady_clock::now();
    if (!exited && now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      exited = true;
      result.timedOut = true;
      drainUntil = now;  // read what is there, wait for nothing more
    }
    if (exited && now >= drainUntil) {
      if (outOpen) drain(out.fd[0], result.out);
      if (errOpen) drain(err.fd[0], result.err);
      break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    if (outOpen) fds[n++] = {out.fd[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    if (exitFd >= 0 && !exited) fds[n++] = {exitFd, POLLIN, 0};
    const auto until = exited ? drainUntil : deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    ::poll(fds, n, static_cast<int>(std::min<long long>(left, exitFd >= 0 ? 1000 : 20)));
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0 || fds[i].fd == exitFd) continue;
      if (fds[i].fd == out.fd[0]) {
        outOpen = drain(out.fd[0], result.out);
      } else if (fds[i].fd == err.fd[0]) {
        errOpen = drain(err.fd[0], result.err);
      } else {
        const ssize_t w = ::write(in.fd[1], options.input.data() + written,
                                  options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
        if (written == options.input.size()) in.close(1);
      }
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      drainUntil = std::chrono::steady_clock::now() + 500ms;
    }
  }

  if (exitFd >= 0) ::close(exitFd);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

struct LiveProcess::Impl {
  Pipe in, out, err;
  pid_t pid = -1;
  bool reaped = false;
  ProcessResult result;  // exit status once reaped
  mutable std::mutex mutex;
  mutable std::condition_variable grown;
  std::string outText, errText;
  size_t lineStart = 0;  // of outText: what readLine has not handed out
  bool outOpen = true, errOpen = true;
  std::atomic<bool> stop{false};
  std::thread reader;

  void readLoop() {
    while (!stop) {
      pollfd fds[2];
      nfds_t n = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (outOpen) fds[n++] = {out.fd[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err.fd[0], POLLIN, 0};
      }
      if (n == 0) return;
      // The short wait lets the destructor stop a reader whose pipes a grandchild holds open.
      if (::poll(fds, n, 50) <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == out.fd[0]) outOpen = drain(out.fd[0], outText);
        if (fds[i].fd == err.fd[0]) errOpen = drain(err.fd[0], errText);
      }
      grown.notify_all();
    }
  }

  bool waitIn(const std::string& text, const std::string& part,
              std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    return grown.wait_for(lock, timeout,
                          [&] { return text.find(part) != std::string::npos; });
  }

  void reap(int status) {
    reaped = true;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }

  void stopReader() {
    stop = true;
    if (reader.joinable()) reader.join();
  }
};

LiveProcess::LiveProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->pid = spawnChild(argv, options, impl_->in, impl_->out, impl_->err);
  impl_->reader = std::thread([this] { impl_->readLoop(); });
  if (!options.input.empty()) write(options.input);
}

LiveProcess::~LiveProcess() {
  if (!impl_->reaped) {
    ::kill(-impl_->pid, SIGKILL);
    ::waitpid(impl_->pid, nullptr, 0);
  }
  impl_->stopReader();
}

pid_t LiveProcess::pid() const { return impl_->pid; }

bool LiveProcess::write(const std::string& text) {
  size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (done < text.size()) {
    if (impl_->in.fd[1] < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    const ssize_t w = ::write(impl_->in.fd[1], text.data() + done, text.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{impl_->in.fd[1], POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else if (w < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

void LiveProcess::closeInput() { impl_->in.close(1); }

std::string LiveProcess::out() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->outText;
}

std::string LiveProcess::err() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->errText;
}

bool LiveProcess::waitOut(const std::string& part, std::chrono::milliseconds timeout) const {
  return impl_->waitIn(impl_->outText, part, timeout);
}

std::optional<std::string> LiveProcess::readLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  size_t end = std::string::npos;
  impl_->grown.wait_for(lock, timeout, [&] {
    end = impl_->outText.find('\n', impl_->lineStart);
    return end != std::string::npos || !impl_->outOpen;
  });
  if (end == std::string::npos) return std::nullopt;
  std::string line = impl_->outText.substr(impl_->lineStart, end - impl_->lineStart);
  impl_->lineStart = end + 1;
  return line;
}

bool LiveProcess::waitErr(const std::string& part, std::chrono::milliseconds timeout) const {
  return impl_->waitIn(impl_->errText, part, timeout);
}

bool LiveProcess::signal(int sig) { return !impl_->reaped && ::kill(impl_->pid, sig) == 0; }

ProcessResult LiveProcess::wait(std::chrono::milliseconds timeout) {
  if (!impl_->reaped) {
    int status = 0;
    if (waitFor([&] { return ::waitpid(impl_->pid, &status, WNOHANG) == impl_->pid; }, timeout,
                5ms)) {
      impl_->reap(status);
      // Output still in the pipes is read; a grandchild holding them is not waited for.
      std::unique_lock<std::mutex> lock(impl_->mutex);
      impl_->grown.wait_for(lock, 500ms, [&] { return !impl_->outOpen && !impl_->errOpen; });
    }
  }
  ProcessResult r = impl_->result;
  r.timedOut = !impl_->reaped;
  r.out = out();
  r.err = err();
  return r;
}

std::vector<std::string> sanitizerEnvironment(const std::string& libDir) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + libDir};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
#else
  (void)libDir;
  return {};
#endif
}

bool catchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      const bool caught = ((mask >> (signal - 1)) & 1ULL) != 0;
#if defined(__SANITIZE_THREAD__)
      if (caught) std::this_thread::sleep_for(100ms);
#endif
      return caught;
    }
  }
  return false;
}

}  // namespace kel::test
