// RunDetached and RunCommand: a fork and an exec over a list of candidate paths computed before
// the fork, with the environment built before it too. RunDetached forks twice and starts a new
// session; its grandchild reports a failed exec through a close-on-exec pipe: an exec that
// succeeds closes the pipe without a byte, a failure writes its errno.
#include "common/detached_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
