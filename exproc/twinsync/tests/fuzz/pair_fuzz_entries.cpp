// The fuzz entries of the pair's readers of bytes from the twin (pair_fuzz_entries.h).
#include "pair_fuzz_entries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/crc16.h"
#include "common/exproc_callbacks.h"
#include "common/time_value.h"
#include "communication.h"
#include "realtime_mng.h"

namespace twinsync_test {

namespace {

using twinsync::CCommunication;
using twinsync::CParallCmd;

void Check(bool promise)
{
    if (!promise)
        std::abort();
}

// An exact copy on the heap: a read past the bytes is a read past the allocation.
std::unique_ptr<uint8_t[]> Exact(const uint8_t* data, size_t n)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(n, 1)]);
    if (n != 0)
        std::memcpy(copy.get(), data, n);
    return copy;
}

// A talk channel without a device: the entry hands the bytes in.
class FuzzChannel : public CCommunication {
public:
    int Start() override { return 1; }
    int ReadData() override { return 0; }
    void Deliver(const uint8_t* data, size_t n)
    {
        std::unique_ptr<uint8_t[]> exact = Exact(data, n);
        Received(exact.get(), static_cast<unsigned>(n));
        Check(Buffered() < kBufferSize && Answers() <= kQueueMax && Requests() <= kQueueMax);
    }

protected:
    int WriteBytes(const unsigned char*, unsigned) override { return 1; }
};

// A queued request framed again reads back as one command of the same fields.
void CheckFramesBack(const CParallCmd& cmd)
{
    unsigned char frame[twinsync::kTalkFrameLen + 2];
    Check(ComposePackage(&cmd, frame, sizeof frame) == twinsync::kTalkFrameLen);
    FuzzChannel again;
    again.Deliver(frame, twinsync::kTalkFrameLen);
    std::unique_ptr<CParallCmd> back = again.RemoveRequireCmd();
    Check(back != nullptr && back->Word() == cmd.Word() && back->Sequence() == cmd.Sequence() &&
          back->Health() == cmd.Health());
}

// Every queued request taken out as the role arbiter takes them, each framed back. (Answers
// leave only when a query of their code and sequence asks for them; their bound is checked on
// every delivery.)
void Drain(FuzzChannel& channel)
{
    for (auto take : {&CCommunication::RemoveRunningClaim, &CCommunication::RemoveStandByClaim,
                      &CCommunication::RemoveRequireCmd}) {
        while (std::unique_ptr<CParallCmd> cmd = (channel.*take)())
            CheckFramesBack(*cmd);
    }
    Check(channel.Requests() == 0);
}

}  // namespace

int FuzzTalkFrames(const uint8_t* data, size_t size)
{
    {
        FuzzChannel whole;
        whole.Deliver(data, std::min<size_t>(size, CCommunication::kBufferSize - 1));
        Drain(whole);
    }
    FuzzChannel channel;
    std::vector<uint8_t> delivery;
    for (size_t at = 0; at < size;) {
        const uint8_t head = data[at++];
        const size_t n = std::min<size_t>(head & 0x7F, size - at);
        delivery.assign(data + at, data + at + n);
        at += n;
        if ((head & 0x80) != 0 && n >= twinsync::kTalkFrameLen)
            AddCRC(delivery.data() + n - twinsync::kTalkFrameLen, twinsync::kTalkFrameLen - 2, false);
        channel.Deliver(delivery.data(), delivery.size());
    }
    Drain(channel);
    return 0;
}

namespace {

using twinsync::CEquip;
using twinsync::CRealTimeMng;

// The recording core's stand-ins: each reads every value or byte it is handed.
volatile uint32_t g_sink = 0;
int ReadStatus(unsigned, unsigned, unsigned status)
{
    g_sink = g_sink + status;
    return 1;
}
int ReadYC(unsigned, unsigned, float* values, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &values[i], 4);
        g_sink = g_sink + bits;
    }
    return 1;
}
int ReadYX(unsigned, unsigned, unsigned char* states, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        g_sink = g_sink + states[i];
    return 1;
}
int ReadEvent(unsigned, unsigned, unsigned, CTime* time, const char* text, const char* extra)
{
    g_sink = g_sink + static_cast<uint32_t>(std::strlen(text) + std::strlen(extra)) +
             static_cast<uint32_t>(time->GetTime());
    return 1;
}
int ReadCommand(unsigned, const char* user, unsigned, unsigned equip, const char* main, const char* minor,
                const char* value)
{
    g_sink = g_sink + equip +
             static_cast<uint32_t>(std::strlen(user) + std::strlen(main) + std::strlen(minor) + std::strlen(value));
    return 1;
}

CEquip* Equip(uint32_t no, unsigned ycs, unsigned yxs)
{
    auto* e = new CEquip;
    e->m_sta = kFuzzStation;
    e->m_equip = no;
    for (unsigned k = 1; k <= ycs; ++k) {
        e->m_yc.push_back(new twinsync::CYCRcord);
        e->m_yc.back()->m_no = k;
    }
    for (unsigned k = 1; k <= yxs; ++k) {
        e->m_yx.push_back(new twinsync::CYXRcord);
        e->m_yx.back()->m_no = k;
    }
    return e;
}

// The core's functions of the manager set for the scope, put back after it.
class CoreStandIns {
public:
    CoreStandIns()
        : m_status(exproc::fpUpdateEquipStatus), m_yc(exproc::fpUpdateEquipYC), m_yx(exproc::fpUpdateEquipYX),
          m_event(exproc::fpUpdateEquipEvent), m_command(exproc::fpUpSetParam)
    {
        exproc::fpUpSetParam = &ReadCommand;
        exproc::fpUpdateEquipStatus = &ReadStatus;
        exproc::fpUpdateEquipYC = &ReadYC;
        exproc::fpUpdateEquipYX = &ReadYX;
        exproc::fpUpdateEquipEvent = &ReadEvent;
    }
    ~CoreStandIns()
    {
        exproc::fpUpdateEquipStatus = m_status;
        exproc::fpUpdateEquipYC = m_yc;
        exproc::fpUpdateEquipYX = m_yx;
        exproc::fpUpdateEquipEvent = m_event;
        exproc::fpUpSetParam = m_command;
    }
    CoreStandIns(const CoreStandIns&) = delete;
    CoreStandIns& operator=(const CoreStandIns&) = delete;

private:
    exproc::UpdateEquipStatusFn m_status;
    exproc::UpdateEquipYCFn m_yc;
    exproc::UpdateEquipYXFn m_yx;
    exproc::UpdateEquipEventFn m_event;
    decltype(exproc::fpUpSetParam) m_command;
};

}  // namespace

int FuzzReplicationDatagrams(const uint8_t* data, size_t size)
{
    constexpr size_t kReceiveBuffer = 2048;  // the replication thread's receive buffer
    CoreStandIns core;
    twinsync::CReplicationState state;
    state.SetRole(0);  // StandBy: the image and urgent datagrams are taken
    CRealTimeMng mng(kFuzzStation, state, [](const std::string&) {});
    // Equipment 10 (2 YC, 1 YX), 11 (3 YC, 3 YX), 12 (no points), 13 (1 YX).
    mng.AdoptEquipment({Equip(10, 2, 1), Equip(11, 3, 3), Equip(12, 0, 0), Equip(13, 0, 1)});

    mng.ReadPacket(Exact(data, size).get(), static_cast<uint32_t>(std::min(size, kReceiveBuffer)));
    std::vector<uint8_t> datagram;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t stated = data[at] | size_t{data[at + 1]} << 8;
        at += 2;
        const size_t n = std::min({stated, size - at, kReceiveBuffer - 2});
        datagram.assign(data + at, data + at + n);
        at += n;
        datagram.resize(n + 2);
        AddCRC(datagram.data(), static_cast<unsigned>(n), false);
        mng.ReadPacket(Exact(datagram.data(), datagram.size()).get(), static_cast<uint32_t>(datagram.size()));
    }
    // The feed into the core, twice so that every value has had its arrivals counted.
    Check(mng.m_urgentEquip.size() <= twinsync::kRtMaxUrgentEquip);
    mng.UpdateUrgentEquip();
    mng.UpdateData();
    mng.UpdateData();
    Check(mng.m_status.size() == mng.m_equipCount && mng.m_ycValue.size() == mng.m_ycTotal &&
          mng.m_yxState.size() == mng.m_yxTotal);
    return 0;
}

}  // namespace twinsync_test
