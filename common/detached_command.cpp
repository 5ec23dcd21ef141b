// RunDetached and RunCommand: a fork and an exec over a list of candidate paths computed before
// the fork, with the environment built before it too. RunDetached forks twice and starts a new
// session; its grandchild reports a failed exec through a close-on-exec pipe: an exec that
// succeeds closes the pipe without a byte, a failure writes its errno. RunCollecting reads the
// child's output through a non-blocking pipe on a 100 ms poll; its child prints a failed step
// with the errno, and a pipe that cannot be made is printed with perror.
#include "common/detached_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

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

// Everything a child needs, built before the fork; the pointers point into the strings.
struct PreparedExec {
    std::vector<std::string> candidates;
    std::vector<std::string> envItems;
    std::vector<const char*> paths;
    std::vector<char*> args;
    std::vector<char*> envp;

    PreparedExec(const std::vector<std::string>& argv, const std::vector<std::string>& extra)
        : candidates(Candidates(argv[0]))
    {
        for (const std::string& c : candidates)
            paths.push_back(c.c_str());
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The caller's environment with each extra item replacing one of the same name.
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const char* eq = strchr(*e, '=');
            const size_t nameLen = eq != nullptr ? static_cast<size_t>(eq - *e) : strlen(*e);
            bool replaced = false;
            for (const std::string& item : extra)
                replaced = replaced || (item.size() > nameLen && item.compare(0, nameLen, *e, nameLen) == 0 &&
                                        item[nameLen] == '=');
            if (!replaced)
                envItems.emplace_back(*e);
        }
        envItems.insert(envItems.end(), extra.begin(), extra.end());
        for (std::string& item : envItems)
            envp.push_back(item.data());
        envp.push_back(nullptr);
    }
};

// In a child, after the fork: only async-signal-safe calls. Descriptors from `keepFrom` up
// are closed, except `report`, which closes itself at exec. Returns the errno of the last
// exec that failed for another reason than a missing file.
int ExecPrepared(const PreparedExec& p, int keepFrom, int report)
{
    if (report < 0) {
        close_range(static_cast<unsigned>(keepFrom), ~0u, 0);
    } else {
        for (int fd = keepFrom; fd < report; ++fd)
            close(fd);
        close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
    }
    int err = ENOENT;
    for (const char* path : p.paths) {
        execve(path, p.args.data(), p.envp.data());
        if (errno != ENOENT && errno != ENOTDIR)
            err = errno;
    }
    return err;
}

void ResetSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The grandchild of RunDetached.
[[noreturn]] void DetachedChild(const PreparedExec& p, int report)
{
    setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, nullptr);
    ResetSignals();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    int err = ExecPrepared(p, 3, report);
    ssize_t ignored = write(report, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

void SetWhy(std::string* why, const std::string& text)
{
    if (why != nullptr)
        *why = text;
}

}  // namespace

bool RunDetached(const std::vector<std::string>& argv, std::string* why, const std::vector<std::string>& env)
{
    if (argv.empty() || argv[0].empty()) {
        SetWhy(why, "no program");
        return false;
    }
    const PreparedExec prepared(argv, env);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        SetWhy(why, std::string("pipe: ") + strerror(errno));
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        SetWhy(why, std::string("fork: ") + strerror(errno));
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        close(pipeFds[0]);
        pid_t grandchild = fork();
        if (grandchild == 0)
            DetachedChild(prepared, pipeFds[1]);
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
        SetWhy(why, "fork of the detached child failed");
        return false;
    }
    if (n == static_cast<ssize_t>(sizeof err)) {
        SetWhy(why, argv[0] + ": " + strerror(err));
        return false;
    }
    return true;
}

int RunCommand(const std::vector<std::string>& argv, std::string* why, const std::vector<std::string>& env)
{
    if (argv.empty() || argv[0].empty()) {
        SetWhy(why, "no program");
        return -1;
    }
    const PreparedExec prepared(argv, env);
    pid_t child = fork();
    if (child < 0) {
        SetWhy(why, std::string("fork: ") + strerror(errno));
        return -1;
    }
    if (child == 0) {
        ResetSignals();
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        ExecPrepared(prepared, 3, -1);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            SetWhy(why, std::string("waitpid: ") + strerror(errno));
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 127)
            SetWhy(why, argv[0] + ": could not be executed");
        return WEXITSTATUS(status);
    }
    SetWhy(why, argv[0] + ": ended by signal " + std::to_string(WTERMSIG(status)));
    return -1;
}

namespace {

// Writes "<prefix><err>\n" to standard output in one write and ends the child with err. The
// line is built on the stack: after a fork in a multithreaded process the child may neither
// allocate nor use stdio, whose lock another thread may have held at the fork.
[[noreturn]] void ChildFailed(const char* prefix, int err)
{
    char line[64];
    size_t n = 0;
    for (const char* c = prefix; *c != '\0' && n < 40; ++c)
        line[n++] = *c;
    char digits[12];
    size_t d = 0;
    unsigned value = err < 0 ? 0u - static_cast<unsigned>(err) : static_cast<unsigned>(err);
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (err < 0)
        line[n++] = '-';
    while (d > 0)
        line[n++] = digits[--d];
    line[n++] = '\n';
    ssize_t ignored = write(1, line, n);
    (void)ignored;
    _exit(err);
}

// The child of RunCollecting: in is the read end of its input pipe, out the write end of its
// output pipe; parent is the caller's pid, taken before the fork. A failing step says so on
// standard output: the caller's own for the first two, the collected output after that.
[[noreturn]] void CollectedChild(const PreparedExec& p, int in, int out, pid_t parent)
{
    setsid();
    ResetSignals();
    if (dup2(in, 0) < 0)
        ChildFailed("error stdin:", errno);
    if (dup2(out, 1) < 0)
        ChildFailed("error stdout:", errno);
    if (dup2(out, 2) < 0)
        ChildFailed("error stderr:", errno);
    // SIGTERM once the caller is gone; when it is gone already, nobody reads the output.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
        _exit(1);
    ChildFailed("create process failed: ", ExecPrepared(p, 3, -1));
}

void ReadAvailable(int fd, std::string& output, bool& eof)
{
    char buf[255];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            eof = true;
            return;
        } else if (errno != EINTR) {
            return;
        }
    }
}

}  // namespace

CollectedRun RunCollecting(const std::vector<std::string>& argv, int waitExitMs)
{
    CollectedRun run;
    if (argv.empty() || argv[0].empty())
        return run;
    const PreparedExec prepared(argv, {});
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        perror("allocating pipe for child input redirect");
        return run;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        perror("allocating pipe for child output redirect");
        close(in[0]);
        close(in[1]);
        return run;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0)
        CollectedChild(prepared, in[0], out[1], parent);
    close(in[0]);
    close(out[1]);
    if (child < 0) {
        close(in[1]);
        close(out[0]);
        return run;
    }
    run.pid = child;
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);

    constexpr int kStepMs = 100;
    bool eof = false;
    for (int waited = 0;; waited += kStepMs) {
        ReadAvailable(out[0], run.output, eof);
        if (waited >= (run.output.empty() ? 800 : 100))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < waitExitMs && !ended; waited += 10) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) {
            ReadAvailable(out[0], run.output, eof);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    close(in[1]);
    close(out[0]);
    if (!ended) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}
