// A stage for the role arbiter without sockets, threads or waiting: a clock that moves only when
// the arbiter waits (FakeTime), talk channels whose far end is a scripted twin (ScriptedTwin,
// which reads and writes talk frames from the wire layout, not with the plug-in's builder), and
// a host that records what the arbiter asks of the plug-in (RecordingHost, with the plug-in's
// own message texts). A test makes an arbiter with these, calls BeginScan and steps ScanPass.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "communication.h"
#include "replication_state.h"
#include "running_standby.h"
#include "twinsync_app.h"

namespace twinsync::test {

// ---- talk frames from the layout ------------------------------------------------------------

struct TalkFields {
    uint16_t word = 0;
    uint16_t seq = 0;
    uint16_t health = 0;
    uint8_t code() const { return static_cast<uint8_t>(word & 0xFF); }
    bool answer() const { return (word & 0x8000) != 0; }
    bool refused() const { return (word & 0x4000) != 0; }
    unsigned role() const { return (word >> 8) & 3; }
};

inline std::string TalkFrame(uint16_t word, uint16_t seq, uint16_t health)
{
    std::string f = "\xEB\x90\xEB\x90\xEB\x90";
    for (uint16_t v : {word, seq, health}) {
        f += static_cast<char>(v & 0xFF);
        f += static_cast<char>(v >> 8);
    }
    uint8_t crc[2];
    GetCRC(&crc[0], &crc[1], reinterpret_cast<const unsigned char*>(f.data()), 12);
    return f + static_cast<char>(crc[0]) + static_cast<char>(crc[1]);
}

inline std::optional<TalkFields> ReadTalkFrame(const std::string& f)
{
    if (f.size() != 14 || f.compare(0, 6, "\xEB\x90\xEB\x90\xEB\x90") != 0)
        return std::nullopt;
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | (static_cast<uint8_t>(f[at + 1]) << 8));
    };
    TalkFields t{u16(6), u16(8), u16(10)};
    if (TalkFrame(t.word, t.seq, t.health) != f)
        return std::nullopt;
    return t;
}

// ---- the clock ------------------------------------------------------------------------------

class FakeTime : public CArbiterTime {
public:
    TimePoint Now() override { return m_now; }
    bool Wait(CThreadSync<CRunningStandBy>& stop, unsigned ms) override
    {
        m_now += std::chrono::milliseconds(ms);
        for (auto& tick : m_tickers)
            tick(Ms());
        return stop.isSignal();
    }
    // The queued slices first, then the default.
    unsigned Slice() override
    {
        if (slices.empty())
            return defaultSlice;
        const unsigned s = slices.front();
        slices.pop_front();
        return s;
    }
    // Milliseconds since the clock was made.
    long Ms() const { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_origin).count()); }
    void OnTick(std::function<void(long)> fn) { m_tickers.push_back(std::move(fn)); }

    std::deque<unsigned> slices;
    unsigned defaultSlice = 40;

private:
    TimePoint m_origin = Clock::now();
    TimePoint m_now = m_origin;
    std::vector<std::function<void(long)>> m_tickers;
};

// ---- the twin behind one channel ------------------------------------------------------------

class ScriptedChannel;

class ScriptedTwin {
public:
    explicit ScriptedTwin(FakeTime& time) : m_time(time)
    {
        time.OnTick([this](long now) { Deliver(now); });
    }

    unsigned role = RS_STANDBY;  // what the twin answers
    uint16_t health = 112;
    bool silent = false;         // answers nothing
    bool refuses = false;        // its machine reports the talk port closed (at the next wait)
    unsigned answerDelayMs = 0;  // 0: delivered at the arbiter's next wait
    // Whether a claim of ours is accepted (default: yes); called before the answer is made.
    std::function<bool(const TalkFields&)> acceptClaim;

    struct Seen {
        long atMs;
        TalkFields frame;
    };
    std::vector<Seen> written;       // every frame the arbiter wrote on this channel
    std::vector<Seen> answersFromUs; // the arbiter's answers to the twin's requests

    // A request of the twin (code 1, 2 or 3) reaching the arbiter after delayMs.
    void Request(uint8_t code, unsigned delayMs = 0)
    {
        Queue(TalkFrame(static_cast<uint16_t>(code | (role << 8)), m_seq++, health), delayMs);
    }
    // Raw bytes reaching the arbiter's channel.
    void Queue(const std::string& bytes, unsigned delayMs) { m_due.push_back({m_time.Ms() + delayMs, bytes}); }
    size_t Queries() const
    {
        size_t n = 0;
        for (const Seen& s : written)
            n += s.frame.code() == CParallCmd::kAck && !s.frame.answer() ? 1 : 0;
        return n;
    }
    std::vector<Seen> Claims(uint8_t code) const
    {
        std::vector<Seen> out;
        for (const Seen& s : written)
            if (s.frame.code() == code && !s.frame.answer())
                out.push_back(s);
        return out;
    }

    // Called by the channel for each frame written.
    void Written(const std::string& bytes)
    {
        std::optional<TalkFields> f = ReadTalkFrame(bytes);
        if (!f)
            return;
        written.push_back({m_time.Ms(), *f});
        if (f->answer()) {
            answersFromUs.push_back({m_time.Ms(), *f});
            return;
        }
        if (refuses) {
            Queue(std::string(), 0);  // the empty delivery stands for the refusal
            return;
        }
        if (silent)
            return;
        bool refuse = false;
        if (f->code() == CParallCmd::kRunning || f->code() == CParallCmd::kStandBy) {
            refuse = acceptClaim && !acceptClaim(*f);
            if (!refuse && f->code() == CParallCmd::kRunning && role == RS_RUNNING)
                role = RS_STANDBY;
            else if (!refuse && f->code() == CParallCmd::kStandBy && role == RS_STANDBY)
                role = RS_RUNNING;
        }
        const uint16_t word = static_cast<uint16_t>(0x8000 | (refuse ? 0x4000 : 0) | (role << 8) | f->code());
        Queue(TalkFrame(word, f->seq, health), answerDelayMs);
    }
    void Attach(ScriptedChannel* channel) { m_channel = channel; }

private:
    void Deliver(long now);

    FakeTime& m_time;
    ScriptedChannel* m_channel = nullptr;
    std::vector<std::pair<long, std::string>> m_due;
    uint16_t m_seq = 500;
};

class ScriptedChannel : public CCommunication {
public:
    explicit ScriptedChannel(ScriptedTwin& twin) : m_twin(twin) { twin.Attach(this); }
    ~ScriptedChannel() override { m_twin.Attach(nullptr); }
    int Start() override { return 1; }
    int ReadData() override { return 0; }
    void Refuse() { NoteRefused(); }
    bool writable = true;

protected:
    int WriteBytes(const unsigned char* frame, unsigned n) override
    {
        if (!writable)
            return 0;
        m_twin.Written(std::string(reinterpret_cast<const char*>(frame), n));
        return 1;
    }

private:
    ScriptedTwin& m_twin;
};

inline void ScriptedTwin::Deliver(long now)
{
    std::vector<std::pair<long, std::string>> later;
    for (auto& [at, bytes] : m_due) {
        if (at > now) {
            later.push_back({at, bytes});
        } else if (m_channel != nullptr && bytes.empty()) {
            m_channel->Refuse();
        } else if (m_channel != nullptr) {
            m_channel->Received(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
        }
    }
    m_due.swap(later);
}

// Channels made for the arbiter: the UDP one talks to net, the serial one (when a port is
// configured) to serial.
class ScriptedLinks : public CTalkLinks {
public:
    ScriptedLinks(ScriptedTwin& net, ScriptedTwin* serial = nullptr) : m_net(net), m_serial(serial) {}
    UdpBind bind = UdpBind::Bound;
    int serialResult = 1;
    UdpBind InitNet(std::unique_ptr<CCommunication>& channel, const std::string&, int, unsigned) override
    {
        if (channel == nullptr)
            channel = std::make_unique<ScriptedChannel>(m_net);
        return bind;
    }
    int InitSerial(std::unique_ptr<CCommunication>& channel, const std::string&, const std::string&, unsigned) override
    {
        if (channel == nullptr && m_serial != nullptr)
            channel = std::make_unique<ScriptedChannel>(*m_serial);
        return serialResult;
    }

private:
    ScriptedTwin& m_net;
    ScriptedTwin* m_serial;
};

// ---- the plug-in around the arbiter ---------------------------------------------------------

class RecordingHost : public CArbiterHost {
public:
    std::vector<uint32_t> words;
    std::vector<long> wordAt;        // clock() at each word, when a clock is set
    std::function<long()> clock;
    std::vector<std::string> debug, warnings, errors;
    int releases = 0, restarts = 0, svrStarts = 0, svrStops = 0, guardChecks = 0, announcements = 0;
    bool voice = false, svrOnThis = false, talkIfFault = false, svrIfFault = false, dbOk = true;
    CReplicationState* repl = nullptr;

    int UpdateGateWorkMode(uint32_t word) override
    {
        words.push_back(word);
        wordAt.push_back(clock ? clock() : 0);
        return 1;
    }
    bool StandbyVoice() override { return voice; }
    bool isSvrOnThis() override { return svrOnThis; }
    bool StartSvrOnThis() override
    {
        ++svrStarts;
        svrOnThis = true;
        return true;
    }
    void StopSvrOnThis() override
    {
        ++svrStops;
        svrOnThis = false;
    }
    bool AnnounceSvrOnThis() override
    {
        ++announcements;
        return svrOnThis;
    }
    void StopPairSvrByPairWatch() override { ++releases; }
    void SvrRedunProcSureActive() override { ++guardChecks; }
    bool DetectTalkNetIfFault() override { return talkIfFault; }
    bool SvrNetIfFault() override { return svrIfFault; }
    bool DatabaseConnectable() override { return dbOk; }
    void RestartReplication() override { ++restarts; }
    CReplicationState* Replication() override { return repl; }
    std::string Text(int id) override { return m_texts.LoadString(id); }
    void DebugMsg(const std::string& text) override { debug.push_back(text); }
    void Warn(const std::string& text) override { warnings.push_back(text); }
    void Error(const std::string& text) override { errors.push_back(text); }

    size_t CountDebug(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& d : debug)
            n += d == text ? 1 : 0;
        return n;
    }

private:
    CTwinSyncApp m_texts;  // the plug-in's message table
};

// Steps the arbiter until pred holds or the clock passed untilMs; pred's last answer.
inline bool StepUntil(CRunningStandBy& arbiter, FakeTime& time, const std::function<bool()>& pred, long untilMs)
{
    while (!pred()) {
        if (time.Ms() >= untilMs)
            return false;
        arbiter.ScanPass();
    }
    return true;
}

}  // namespace twinsync::test
