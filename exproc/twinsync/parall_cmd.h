// CParallCmd: one talk command between the two gateways of the pair (a state query, a claim of
// the Running or the StandBy role, or the answer to one of these) and the 14-byte talk frame
// that carries it: EB 90 EB 90 EB 90, the command word, the sequence and the health rating (each
// u16 little-endian), CRC-16/MODBUS of bytes 0-11 low byte first. The channels that move the
// frames are communication.h; the role arbiter that composes and answers them is
// running_standby.h.
// A command belongs to one thread at a time; the sequence counter is shared (atomic).
#pragma once

#include <chrono>
#include <cstdint>

namespace twinsync {

// A gateway's role; 3 is used only for the twin (no answer on any talk channel).
enum RunningState : uint32_t {
    RS_UNKNOWN = 0,
    RS_RUNNING = 1,
    RS_STANDBY = 2,
    RS_PAIRLOST = 3,
};

inline constexpr unsigned kTalkFrameLen = 14;

class CParallCmd {
public:
    using Clock = std::chrono::steady_clock;

    // Command codes (low byte of the command word).
    static constexpr uint8_t kAck = 1;        // state query
    static constexpr uint8_t kRunning = 2;    // Running claim
    static constexpr uint8_t kStandBy = 3;    // StandBy claim
    static constexpr uint16_t kAnswerBit = 0x8000;
    static constexpr uint16_t kRefusedBit = 0x4000;

    // Word 0, health 0, a new sequence number from the shared counter.
    CParallCmd();
    // Word, sequence and health from six bytes (three u16, little-endian); the counter is not
    // touched.
    explicit CParallCmd(const unsigned char* six);
    virtual ~CParallCmd() = default;

    static unsigned GetPackSize() { return 6; }
    // Word, sequence and health as three u16 little-endian; 6.
    unsigned Pack(unsigned char* buf) const;
    void UnPack(const unsigned char* buf);

    uint8_t Code() const { return static_cast<uint8_t>(m_word & 0xFF); }
    bool BeAck() const { return Code() == kAck; }
    bool BeRunning() const { return Code() == kRunning; }
    bool BeStandBy() const { return Code() == kStandBy; }
    bool BeAnswer() const { return (m_word & kAnswerBit) != 0; }
    // The answer to req: answer bit, req's code and req's sequence.
    bool BeAnswer(const CParallCmd* req) const;
    void SetAnswer() { m_word |= kAnswerBit; }
    bool BeNegative() const { return (m_word & kRefusedBit) != 0; }
    void SetNegative() { m_word |= kRefusedBit; }
    // Bits 8-9 when they hold 1, 2 or 3, else 0.
    uint32_t GetRunningState() const;
    // Writes s into bits 8-9 when it is 1, 2 or 3, else clears them.
    void SetRunningState(uint32_t s);
    uint8_t GetHealthRating() const { return static_cast<uint8_t>(m_health & 0xFF); }
    void SetHealthRating(uint8_t rating) { m_health = rating; }

    // A new request of that code from a sender of that role and rating.
    void ComposeAck(uint32_t role, uint8_t health) { Compose(kAck, role, health); }
    void ComposeRunning(uint32_t role, uint8_t health) { Compose(kRunning, role, health); }
    void ComposeStandBy(uint32_t role, uint8_t health) { Compose(kStandBy, role, health); }
    void Compose(uint8_t code, uint32_t role, uint8_t health);
    // Turns a received request into its answer in place: answer bit, refused bit when refuse
    // is non-zero, the answering side's role and rating; the sequence stays.
    void ComposeAnswer(int refuse, uint32_t role, uint8_t health);

    uint16_t Word() const { return m_word; }
    uint16_t Sequence() const { return m_seq; }
    uint16_t Health() const { return m_health; }
    Clock::time_point Created() const { return m_created; }
    // Copies word, sequence and health of other.
    void TakeFields(const CParallCmd& other);

private:
    uint16_t m_word = 0;
    uint16_t m_seq = 0;
    uint16_t m_health = 0;
    Clock::time_point m_created;
};

// The talk frame of cmd into buf: 14, or 0 without writing when cmd is null or size is 14 or
// less (the frame is built with room to spare).
unsigned ComposePackage(const CParallCmd* cmd, unsigned char* buf, unsigned size);

}  // namespace twinsync
