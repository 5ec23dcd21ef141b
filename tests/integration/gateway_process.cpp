// GatewayProcess: hubd started by fork/exec in a private folder (gateway_process.h).
#include "gateway_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kel::test {

GatewayProcess::GatewayProcess(const IniSections& settings, const std::vector<std::string>& modules,
                               const std::string& baseCfg)
    : m_root(m_tmp.path())
{
    fs::create_directories(m_root / "bin");
    fs::create_directories(m_root / "run");
    std::vector<std::string> files = {"hubd", "libcorehub.so", "libdbhold.so", "liblog.so"};
    files.insert(files.end(), modules.begin(), modules.end());
    for (const std::string& file : files)
        fs::copy_file(fs::path(KEL_BIN_DIR) / file, m_root / "bin" / fs::path(file).filename());
    IniSections all = settings;
    // The logs stay in the private folder; other [LOG] keys (LEVEL) are the test's. So do the
    // rows kept at a stop (writeConfigFile puts them in Root()/kept), unless the test names
    // their folder.
    all["LOG"].emplace_back("DIR", (m_root / "logs").string());
    all["LOG"].emplace_back("CONSOLE", "0");
    // Handed to the daemon in its environment; ours is not touched (other threads of a test,
    // another gateway's among them, may be starting children meanwhile).
    m_cfgPath = writeConfigFile(m_tmp.path(), all, baseCfg);
}

GatewayProcess::~GatewayProcess()
{
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool GatewayProcess::Start()
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KEL_CFG=" + m_cfgPath,
                                    "KEL_HUBD_LOCK=" + (m_root / "lock").string()};
    // The sanitizers' dlopen wrapper hides RUNPATH $ORIGIN: a sanitizer build names the
    // private folder as library path, and the sanitizers' own settings reach the daemon too.
    const std::vector<std::string> sanitizer = sanitizerEnvironment((m_root / "bin").string());
    env.insert(env.end(), sanitizer.begin(), sanitizer.end());
    // An added item replaces one of the same name (a PATH of the test's own, for one).
    for (const std::string& item : m_env) {
        const std::string name = item.substr(0, item.find('=') + 1);
        auto same = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (same != env.end())
            *same = item;
        else
            env.push_back(item);
    }
    std::vector<char*> envp;
    for (std::string& item : env)
        envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string program = (m_root / "bin" / "hubd").string();
    std::string out = (m_root / "out.txt").string();
    std::string run = (m_root / "run").string();
    // Opened before the fork: the child only enters it.
    int netns = -1;
    if (!m_netns.empty() && (netns = open(("/run/netns/" + m_netns).c_str(), O_RDONLY | O_CLOEXEC)) < 0)
        return false;
    m_pid = fork();
    if (m_pid == 0) {
        if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0)
            _exit(125);
        FILE* f = std::fopen(out.c_str(), "w");
        if (f == nullptr || dup2(fileno(f), STDOUT_FILENO) < 0 || chdir(run.c_str()) != 0)
            _exit(127);
        char* argv[] = {program.data(), nullptr};
        execve(program.c_str(), argv, envp.data());
        _exit(126);
    }
    if (netns >= 0)
        close(netns);
    return m_pid > 0;
}

std::string GatewayProcess::Console() const
{
    std::ifstream in(m_root / "out.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool GatewayProcess::WaitStarted(std::chrono::milliseconds patience)
{
    return m_pid > 0 && waitFor([&] { return catchesSignal(m_pid, SIGINT); }, patience);
}

int GatewayProcess::Interrupt(std::chrono::milliseconds patience)
{
    return Signal(SIGINT, patience);
}

int GatewayProcess::Signal(int signal, std::chrono::milliseconds patience)
{
    if (m_pid <= 0)
        return -1;
    // hubd takes its stop signals only once the start is through (before that they end it by
    // their default action), and the core sets its fault handlers while it initialises: a
    // signal sent earlier would test the start-up window, not the handling.
    waitFor([&] { return catchesSignal(m_pid, signal); }, patience);
    kill(m_pid, signal);
    return Wait(patience);
}

int GatewayProcess::Kill(std::chrono::milliseconds patience)
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGKILL);
    return Wait(patience);
}

int GatewayProcess::Wait(std::chrono::milliseconds patience)
{
    if (m_pid <= 0)
        return -1;
    int status = 0;
    if (!waitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, patience))
        return -1;
    m_pid = -1;
    return status;
}

size_t CountLines(const std::string& text, std::initializer_list<std::string> parts)
{
    size_t n = 0;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

RtProbe::RtProbe(fs::path dir) : m_portFile(std::move(dir) / "librtprobe.so.port") {}

std::string RtProbe::Ask(const std::string& request) const
{
    std::ifstream in(m_portFile);
    int port = 0;
    in >> port;
    if (port <= 0)
        return "";
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::string answer;
    if (::poll(&p, 1, 1000) == 1) {
        char buf[8192];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            answer.assign(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

std::string RtProbe::Command(const std::string& main, const std::string& minor, const std::string& value) const
{
    return AskUntil("CMD 0\t" + main + "\t" + minor + "\t" + value,
                    [](const std::string& a) { return a.rfind("ok", 0) == 0; });
}

void RtProbe::Forget() const
{
    fs::remove(m_portFile);
}

}  // namespace kel::test
