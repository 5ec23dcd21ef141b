// CCommunication: one talk channel to the twin, the part both kinds share: the receive thread,
// the 256-byte receive buffer and the frame distiller, the queues of received answers and
// requests (16 each, the oldest pushed out), writing a frame and looking for an answer. The UDP
// channel is net_communication.h, the serial channel serial_communication.h; the talk frame
// itself parall_cmd.h.
// Threads: the channel's receive thread reads, distils and queues; the role arbiter's scan
// thread writes, collects answers and takes requests. The channel lock (recursive) guards the
// buffer, the queues and the device for all of it. A derived channel stops the thread in its
// own destructor, before its device goes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/thread_sync.h"
#include "parall_cmd.h"

namespace twinsync {

class CCommunication {
public:
    static constexpr unsigned kBufferSize = 256;
    static constexpr size_t kQueueMax = 16;
    static constexpr long kWaitAfterBytesMs = 20;
    static constexpr long kWaitIdleMs = 80;

    CCommunication() = default;
    virtual ~CCommunication();
    CCommunication(const CCommunication&) = delete;
    CCommunication& operator=(const CCommunication&) = delete;

    // Starts the receive thread (the serial channel opens its port first); 1 on success.
    virtual int Start() = 0;
    // Stops the receive thread (when there is one); 1.
    virtual int Stop();
    // The stop signal's flag.
    int BreakRequired();

    // Writes the talk frame of cmd: 1 when all 14 bytes were handed to the device. Forgets a
    // refusal noted before it.
    int WriteFrame(CParallCmd* cmd);
    // The twin's machine reported, since the last frame written, that nothing listens at its
    // talk port (its gateway process is gone): no answer is coming.
    bool Refused() const;
    // Looks once, without waiting, for the answer to cmd (answer bit, cmd's code and sequence):
    // 1 when found, cmd then carries the answer's word, sequence and health; else 0.
    int WaitAnswer(CParallCmd* cmd);
    // The oldest queued request of code 2 / 3 / any code, taken out (the caller's), or null.
    std::unique_ptr<CParallCmd> RemoveRunningClaim();
    std::unique_ptr<CParallCmd> RemoveStandByClaim();
    std::unique_ptr<CParallCmd> RemoveRequireCmd();

    // Received bytes: appended when they fit below 256 (else dropped), then distilled until a
    // pass yields nothing.
    void Received(const unsigned char* bytes, unsigned n);
    // One pass over the buffer: 1 when a frame with a good CRC was queued, else 0. Bytes before
    // the sync pattern and a frame not complete in the buffer are dropped with it; of the bytes
    // after a frame at most the last 13 stay, so one delivery yields at most one command.
    int DistillFrame();
    // Appends cmd (an answer / a request), first dropping the oldest when 16 wait; 1.
    int AddAnswerCmd(std::unique_ptr<CParallCmd> cmd);
    int AddRequireCmd(std::unique_ptr<CParallCmd> cmd);

    // One read from the device (the receive thread's step): the number of bytes read.
    virtual int ReadData() = 0;

    static unsigned GetPackLen() { return kTalkFrameLen; }
    uint32_t Active() const { return m_active; }
    unsigned Cycle() const { return m_cycle; }
    // For tests: what waits in the buffer and the queues.
    unsigned Buffered() const;
    size_t Answers() const;
    size_t Requests() const;

protected:
    // Hands the frame to the device, under the channel lock: 1 when all n bytes went out.
    virtual int WriteBytes(const unsigned char* frame, unsigned n) = 0;
    // Clears the stop signal and starts the receive thread.
    void StartThread();
    std::recursive_mutex& ChannelLock() const { return m_lock; }
    // The device reported that the twin refused a frame (see Refused).
    void NoteRefused();

    uint32_t m_active = 0;
    unsigned m_cycle = 100;

private:
    static unsigned ScanThreadProc(void* sync);
    static int AddTo(std::deque<std::unique_ptr<CParallCmd>>& queue, std::unique_ptr<CParallCmd> cmd);
    std::unique_ptr<CParallCmd> RemoveRequest(int code);

    mutable std::recursive_mutex m_lock;
    unsigned char m_buf[kBufferSize] = {};
    unsigned m_fill = 0;
    bool m_refused = false;
    std::deque<std::unique_ptr<CParallCmd>> m_answers;
    std::deque<std::unique_ptr<CParallCmd>> m_requests;
    std::thread* m_thread = nullptr;
    CThreadSync<CCommunication> m_sync{this};
};

}  // namespace twinsync
