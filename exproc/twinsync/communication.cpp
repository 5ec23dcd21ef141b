// The shared part of the talk channels (communication.h): the receive thread, the distiller and
// the queues.
#include "communication.h"

#include <cstring>

#include "common/crc16.h"

namespace twinsync {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Makes RemoveRequest take the oldest request whatever its code.
constexpr int kAnyCode = -1;

}  // namespace

CCommunication::~CCommunication()
{
    // A derived channel has stopped the thread already; this only tidies up.
    StopWorkerThread(m_thread, m_sync);
}

int CCommunication::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    return 1;
}

int CCommunication::BreakRequired()
{
    // 1 while stop is signalled, so long work on a channel can stop early.
    return m_sync.isSignal() ? 1 : 0;
}

void CCommunication::StartThread()
{
    StartWorkerThread(m_thread, m_sync, &CCommunication::ScanThreadProc);
}

unsigned CCommunication::ScanThreadProc(void* sync)
{
    auto* s = static_cast<CThreadSync<CCommunication>*>(sync);
    CCommunication* self = s->instance();
    while (!s->isSignal()) {
        const int n = self->ReadData();
        // After bytes arrived the thread reads again sooner than when idle.
        if (s->waitSignal(n > 0 ? kWaitAfterBytesMs : kWaitIdleMs))
            break;
    }
    return 0;
}

int CCommunication::WriteFrame(CParallCmd* cmd)
{
    unsigned char frame[kTalkFrameLen + 2];
    // Only a package of exactly one frame is sent; any other length sends nothing and gives 0.
    if (ComposePackage(cmd, frame, sizeof frame) != kTalkFrameLen)
        return 0;
    Lock lock(m_lock);
    // The flag is cleared before each write, so Refused reports only on the latest frame.
    m_refused = false;
    return WriteBytes(frame, kTalkFrameLen);
}

bool CCommunication::Refused() const
{
    Lock lock(m_lock);
    return m_refused;
}

void CCommunication::NoteRefused()
{
    Lock lock(m_lock);
    m_refused = true;
}

int CCommunication::WaitAnswer(CParallCmd* cmd)
{
    if (cmd == nullptr)
        return 0;
    Lock lock(m_lock);
    // The first queued answer that matches is copied into cmd and removed; 0 means none has come
    // yet, and the caller asks again.
    for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
        if ((*it)->BeAnswer(cmd)) {
            cmd->TakeFields(**it);
            m_answers.erase(it);
            return 1;
        }
    }
    return 0;
}

std::unique_ptr<CParallCmd> CCommunication::RemoveRequest(int code)
{
    Lock lock(m_lock);
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        // Requests are searched oldest first.
        if (code == kAnyCode || (*it)->Code() == code) {
            std::unique_ptr<CParallCmd> out = std::move(*it);
            m_requests.erase(it);
            return out;
        }
    }
    return nullptr;
}

std::unique_ptr<CParallCmd> CCommunication::RemoveRunningClaim()
{
    return RemoveRequest(CParallCmd::kRunning);
}

std::unique_ptr<CParallCmd> CCommunication::RemoveStandByClaim()
{
    return RemoveRequest(CParallCmd::kStandBy);
}

std::unique_ptr<CParallCmd> CCommunication::RemoveRequireCmd()
{
    return RemoveRequest(kAnyCode);
}

void CCommunication::Received(const unsigned char* bytes, unsigned n)
{
    if (n == 0 || bytes == nullptr)
        return;
    Lock lock(m_lock);
    // A chunk that would fill the buffer is dropped whole, and the bytes already held stay.
    if (m_fill + n >= kBufferSize)
        return;
    memcpy(m_buf + m_fill, bytes, n);
    m_fill += n;
    // Frames are distilled until one pass yields none.
    while (DistillFrame() != 0) {
    }
}

int CCommunication::DistillFrame()
{
    Lock lock(m_lock);
    // Fewer bytes than one frame: wait for more.
    if (m_fill < kTalkFrameLen)
        return 0;
    // The first run of three EB 90 pairs; every look stays inside the m_fill bytes held.
    unsigned pos = 0;
    unsigned pairs = 0;
    bool found = false;
    // A byte that does not start an EB 90 pair resets the count. Example: EB 90 EB 90 EB 90 at
    // offsets 0 to 5 ends with pos at 6.
    while (pos + 1 < m_fill) {
        if (m_buf[pos] == 0xEB && m_buf[pos + 1] == 0x90) {
            pos += 2;
            if (++pairs == 3) {
                found = true;
                break;
            }
        } else {
            pairs = 0;
            pos += 1;
        }
    }
    if (!found) {
        // With no header found, every held byte is discarded.
        m_fill = 0;
        return 0;
    }
    // The header is the 6 bytes before pos, and the command's bytes follow it.
    const unsigned start = pos - 6;
    const unsigned end = start + kTalkFrameLen;
    int result = 0;
    if (end <= m_fill && CheckCRC(m_buf + start, kTalkFrameLen, false)) {
        auto cmd = std::make_unique<CParallCmd>(m_buf + start + 6);
        if (cmd->BeAnswer())
            AddAnswerCmd(std::move(cmd));
        else
            AddRequireCmd(std::move(cmd));
        result = 1;
    }
    if (end >= m_fill) {
        m_fill = 0;
    } else {
        unsigned rest = m_fill - end;
        unsigned from = end;
        // At most kTalkFrameLen - 1 bytes after the frame are kept, the newest ones. A result of 0
        // ends Received's loop, so the kept bytes wait for the next chunk.
        if (rest > kTalkFrameLen - 1) {
            from += rest - (kTalkFrameLen - 1);
            rest = kTalkFrameLen - 1;
        }
        memmove(m_buf, m_buf + from, rest);
        m_fill = rest;
    }
    return result;
}

int CCommunication::AddTo(std::deque<std::unique_ptr<CParallCmd>>& queue, std::unique_ptr<CParallCmd> cmd)
{
    // A full queue drops its oldest entry, so the newest always gets in.
    if (queue.size() >= kQueueMax)
        queue.pop_front();
    queue.push_back(std::move(cmd));
    return 1;
}

int CCommunication::AddAnswerCmd(std::unique_ptr<CParallCmd> cmd)
{
    Lock lock(m_lock);
    return AddTo(m_answers, std::move(cmd));
}

int CCommunication::AddRequireCmd(std::unique_ptr<CParallCmd> cmd)
{
    Lock lock(m_lock);
    return AddTo(m_requests, std::move(cmd));
}

unsigned CCommunication::Buffered() const
{
    Lock lock(m_lock);
    return m_fill;
}

size_t CCommunication::Answers() const
{
    Lock lock(m_lock);
    return m_answers.size();
}

size_t CCommunication::Requests() const
{
    Lock lock(m_lock);
    return m_requests.size();
}

}  // namespace twinsync
