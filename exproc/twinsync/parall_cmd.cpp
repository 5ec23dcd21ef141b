// CParallCmd and the talk frame (parall_cmd.h).
#include "parall_cmd.h"

#include <atomic>
#include <cstring>

#include "common/crc16.h"

namespace twinsync {

namespace {

// Every command made on this side takes the next number; it wraps at 65536.
std::atomic<uint16_t> m_wIndexDispatch{0};

// Bits 8-9 of the command word hold the sender's role.
constexpr uint16_t kRoleMask = 0x0300;

// The first byte is the low byte, so bytes 02 01 give 0x0102.
uint16_t ReadU16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void WriteU16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

// fetch_add returns the old value, so the first command gets 0 and the one after 65535 gets 0
// again.
CParallCmd::CParallCmd() : m_seq(m_wIndexDispatch.fetch_add(1)), m_created(Clock::now()) {}

// A received command keeps the sequence from the frame, and its creation time is when it was
// unpacked.
CParallCmd::CParallCmd(const unsigned char* six) : m_created(Clock::now())
{
    UnPack(six);
}

unsigned CParallCmd::Pack(unsigned char* buf) const
{
    WriteU16(buf, m_word);
    WriteU16(buf + 2, m_seq);
    WriteU16(buf + 4, m_health);
    return 6;
}

void CParallCmd::UnPack(const unsigned char* buf)
{
    m_word = ReadU16(buf);
    m_seq = ReadU16(buf + 2);
    m_health = ReadU16(buf + 4);
}

bool CParallCmd::BeAnswer(const CParallCmd* req) const
{
    // An answer matches on answer bit, code and sequence only. Role, refusal and health play no
    // part.
    return req != nullptr && BeAnswer() && Code() == req->Code() && m_seq == req->m_seq;
}

uint32_t CParallCmd::GetRunningState() const
{
    // For example, word 0x8202 gives 0x0200 >> 8 = 2, the StandBy role.
    return (m_word & kRoleMask) >> 8;  // 0 to 3: every value of the two bits is a role or none
}

void CParallCmd::SetRunningState(uint32_t s)
{
    // The bits are cleared first, so an out-of-range value such as 0 or 4 leaves them 0.
    m_word = static_cast<uint16_t>(m_word & ~kRoleMask);
    if (s >= 1 && s <= 3)
        m_word = static_cast<uint16_t>(m_word | (s << 8));
}

void CParallCmd::Compose(uint8_t code, uint32_t role, uint8_t health)
{
    // Assigning the code clears the answer and refused bits of any earlier use of this object.
    m_word = code;
    SetRunningState(role);
    SetHealthRating(health);
}

void CParallCmd::ComposeAnswer(int refuse, uint32_t role, uint8_t health)
{
    // The code and sequence bits stay, so BeAnswer(req) on the sender's side can match this
    // answer.
    SetAnswer();
    if (refuse != 0)
        SetNegative();
    SetRunningState(role);
    SetHealthRating(health);
}

void CParallCmd::TakeFields(const CParallCmd& other)
{
    m_word = other.m_word;
    m_seq = other.m_seq;
    m_health = other.m_health;
}

unsigned ComposePackage(const CParallCmd* cmd, unsigned char* buf, unsigned size)
{
    // The size must be larger than 14, so a buffer of exactly 14 bytes gives 0.
    if (cmd == nullptr || size <= kTalkFrameLen)
        return 0;
    static const unsigned char kSync[6] = {0xEB, 0x90, 0xEB, 0x90, 0xEB, 0x90};
    memcpy(buf, kSync, sizeof kSync);
    cmd->Pack(buf + 6);
    // The CRC covers the sync bytes and the six command bytes (0-11) and fills bytes 12-13.
    AddCRC(buf, 12, false);
    return kTalkFrameLen;
}

}  // namespace twinsync
