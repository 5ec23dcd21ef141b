// linkprobe, the link test tool: opens one serial or TCP link (-l device, -r address,
// -p "baud/bits/stop/parity"), then in one loop on one thread carries out the JSON commands
// of standard input (probe_text.h) and prints every block the link receives, until a signal
// or until the link closes. Exit status: 0 after a signal or a closed link, 1 when the
// options name no link or the link cannot be made or opened, 255 when epoll fails.
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "communication_factory.h"
#include "probe_text.h"

namespace {

using linklayer::CCommunication;

volatile sig_atomic_t s_interrupted = 0;

void s_signal_handler(int)
{
    s_interrupted = 1;
}

constexpr unsigned kSerialGapMs = 20;
constexpr int kWaitMs = 10;
constexpr unsigned kReadMax = 1023;  // of a 1024-byte buffer

// Lines of standard input as they come; a command is carried out once its line is whole.
class InputLines {
public:
    // Reads what standard input holds now; false at its end (or on an error).
    bool Fill()
    {
        char chunk[4096];
        ssize_t r = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (r > 0) {
            m_text.append(chunk, static_cast<size_t>(r));
            return true;
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        m_ended = true;
        return false;
    }
    bool HasLine() const { return m_text.find('\n') != std::string::npos || (m_ended && !m_text.empty()); }
    // The next whole line without its end (at the end of input, also a last unfinished one).
    bool Next(std::string& line)
    {
        if (!HasLine())
            return false;
        size_t end = m_text.find('\n');
        if (end == std::string::npos)
            end = m_text.size();
        line = m_text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_text.erase(0, end + 1);
        return true;
    }

private:
    std::string m_text;
    bool m_ended = false;
};

void Carry(CCommunication& link, const std::string& line, bool& textMode)
{
    linkprobe::ProbeCommand command = linkprobe::ParseProbeCommand(line);
    if (command.kind == linkprobe::ProbeCommand::kSend) {
        link.WriteBytes(reinterpret_cast<const unsigned char*>(command.data.data()),
                        static_cast<unsigned>(command.data.size()));
    } else if (command.kind == linkprobe::ProbeCommand::kReceiveMode) {
        textMode = command.textMode;
    }
}

void InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = s_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

// The loop; false when epoll could not be set up.
bool Run(CCommunication& link)
{
    int epollfd = epoll_create1(0);
    if (epollfd < 0) {
        std::cout << "epoll_create1(0) failed!" << std::endl;
        return false;
    }
    const int fdin = STDIN_FILENO;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fdin;
    if (epoll_ctl(epollfd, EPOLL_CTL_ADD, fdin, &ev) != 0) {
        std::cout << "epoll_ctl(epollfd, EPOLL_CTL_ADD, fdin, &ev) failed." << std::endl;
        close(epollfd);
        return false;
    }
    InstallSignalHandlers();

    InputLines input;
    bool textMode = false;
    unsigned char received[kReadMax + 1];
    while (s_interrupted == 0) {
        epoll_event ready{};
        // A line already whole is not waited for.
        int n = epoll_wait(epollfd, &ready, 1, input.HasLine() ? 0 : kWaitMs);
        if (n < 0)
            break;  // a signal
        // At the end of input standard input would be ready on every turn: it is no longer
        // watched, so the loop keeps its 10 ms pace instead of spinning.
        if (n > 0 && !input.Fill())
            epoll_ctl(epollfd, EPOLL_CTL_DEL, fdin, nullptr);
        std::string line;
        if (input.Next(line))
            Carry(link, line, textMode);

        unsigned got = link.ReadBytes(received, kReadMax);
        if (got > 0) {
            std::string text = linkprobe::FormatReceived(received, got, textMode);
            text += '\n';
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
        if (!link.isOpen()) {
            std::cerr << "the linkage is closed" << std::endl;
            break;
        }
    }
    close(epollfd);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::optional<std::string> device, remote, param;
    int opt;
    while ((opt = getopt(argc, argv, "l:r:p:a")) != -1) {
        if (opt == 'l')
            device = optarg;
        else if (opt == 'r')
            remote = optarg;
        else if (opt == 'p')
            param = optarg;
        // -a is accepted and does nothing; getopt itself reports unknown options.
    }
    // Failures end with status 1, so that a calling script can tell them from a run.
    if (!device && !remote) {
        std::cerr << "command line parameter error: " << "one of -l or -r parameters is needed"
                  << std::endl;
        return 1;
    }
    std::unique_ptr<CCommunication> link(linklayer::CreateCommunication(
        device.value_or(""), remote.value_or(""), param.value_or(""), kSerialGapMs));
    if (!link) {
        std::cerr << "fail to create communication object" << std::endl;
        return 1;
    }
    if (!link->Start()) {
        std::cerr << "fail to open the linkage: " << (device ? *device : *remote) << std::endl;
        return 1;
    }
    std::cerr << "the linkage is opened" << std::endl;
    bool ran = Run(*link);
    link->Stop();
    return ran ? 0 : -1;  // -1 reaches the caller as 255
}
