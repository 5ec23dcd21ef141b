// RunDetached: double fork, a new session and exec over a list of candidate paths computed
// before the fork. The grandchild reports a failed exec through a close-on-exec pipe: an exec
// that succeeds closes the pipe without a byte, a failure writes its errno.
#include "common/detached_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kDefaultPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::vector<std::string> Candidates(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return {program};
    const char* env = getenv("PATH");
    std::string path = env != nullptr ? env : kDefaultPath;
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        // An empty entry would mean the working folder: never searched.
        if (!dir.empty())
            out.push_back(dir + "/" + program);
        start = end + 1;
    }
    return out;
}

// The grandchild, after the second fork: only async-signal-safe calls.
[[noreturn]] void ExecChild(const std::vector<const char*>& paths, char* const* args, int report)
{
    setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    // Everything above 2 goes, except the report pipe, which closes itself at exec.
    for (int fd = 3; fd < report; ++fd)
        close(fd);
    close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
    int err = ENOENT;
    for (const char* path : paths) {
        execv(path, args);
        if (errno != ENOENT && errno != ENOTDIR)
            err = errno;
    }
    ssize_t ignored = write(report, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

}  // namespace

bool RunDetached(const std::vector<std::string>& argv, std::string* why)
{
    if (argv.empty() || argv[0].empty()) {
        if (why != nullptr)
            *why = "no program";
        return false;
    }
    const std::vector<std::string> candidates = Candidates(argv[0]);
    std::vector<const char*> paths;
    for (const std::string& c : candidates)
        paths.push_back(c.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (why != nullptr)
            *why = std::string("pipe: ") + strerror(errno);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        if (why != nullptr)
            *why = std::string("fork: ") + strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        close(pipeFds[0]);
        pid_t grandchild = fork();
        if (grandchild == 0)
            ExecChild(paths, args.data(), pipeFds[1]);
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(pipeFds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = read(pipeFds[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (why != nullptr)
            *why = "fork of the detached child failed";
        return false;
    }
    if (n == static_cast<ssize_t>(sizeof err)) {
        if (why != nullptr)
            *why = argv[0] + ": " + strerror(err);
        return false;
    }
    return true;
}
