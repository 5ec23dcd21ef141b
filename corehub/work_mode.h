// CWorkMode: the gate work mode word, which says which duties this gateway performs (alone, or
// as one machine of a hot-standby pair), with its tests, the service switch when the
// data-acquisition bit flips and the alarm/restore events of the five pair-state bits.
// One object per process, reached through GetWorkMode() (core_globals.h).
// Threads: the word, the switching flag and the saved running numbers are atomics, so any
// thread may read them while another applies a new word; SetWorkMode swaps the word in one
// step, so two concurrent changes each see the word they replaced. SetWorkMode may stop or
// start the services on the caller's thread: never call it while holding the equipment lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CWorkMode {
public:
    // Bit values of the word. They are part of the plug-in interface (the hot-standby
    // processor writes the word through its callback), so they never change.
    static constexpr uint32_t kPrimary = 0x1;             // primary machine of the pair
    static constexpr uint32_t kDataAqu = 0x2;             // data acquisition; flips stop/start services
    static constexpr uint32_t kSetParmTrans = 0x4;        // equipment commands go to the pair
    static constexpr uint32_t kEventDump = 0x8;           // events are stored
    static constexpr uint32_t kTriggerProc = 0x40;        // linkage rules run
    static constexpr uint32_t kAlarmProc = 0x80;          // events reach the alarm plug-ins
    static constexpr uint32_t kPairSerialFail = 0x1000000;    // bit 24: serial talk link failed
    static constexpr uint32_t kPairNetFail = 0x2000000;       // bit 25: network talk link failed
    static constexpr uint32_t kPairDbFail = 0x4000000;        // bit 26: pair database connection failed
    static constexpr uint32_t kPairSendTimeout = 0x10000000;  // bit 28: sending replication data timed out
    static constexpr uint32_t kPairRecvTimeout = 0x20000000;  // bit 29: receiving timed out
    static constexpr uint32_t kPrimSub = 0x80000000u;     // bit 31: hot-standby pair mode
    // Bits 0, 1, 3, 4, 5, 6, 7 and 8; bits 4, 5 and 8 are carried and tested by nothing.
    static constexpr uint32_t kInitialWord = 507;

    CWorkMode();
    virtual ~CWorkMode();
    CWorkMode(const CWorkMode&) = delete;
    CWorkMode& operator=(const CWorkMode&) = delete;

    // True when every bit of mask is set in the word.
    bool Checked(uint32_t mask) const { return (m_word.load(std::memory_order_relaxed) & mask) == mask; }
    bool BePrimary() const { return Checked(kPrimary); }
    bool BeDataAqu() const { return Checked(kDataAqu); }
    bool BeSetParmTrans() const { return Checked(kSetParmTrans); }
    bool BeEventDump() const { return Checked(kEventDump); }
    bool BeTriggerProc() const { return Checked(kTriggerProc); }
    bool BeAlarmProc() const { return Checked(kAlarmProc); }
    bool BePrimSub() const { return Checked(kPrimSub); }

    uint32_t GetWorkMode() const { return m_word.load(std::memory_order_relaxed); }
    // 1 while a flip of the data-acquisition bit stops or starts the services, else 0.
    int BeSwitchingMode() const { return m_switching.load(std::memory_order_relaxed); }
    void SetSwitchingMode(int on) { m_switching.store(on, std::memory_order_relaxed); }

    // The word back to 507; nothing else happens (no services touched, no events).
    void InitWorkMode();
    // Stores word, stops or starts the services when the data-acquisition bit flipped, then
    // raises the alarm or restore event of each pair-state bit that changed. Returns the
    // word it replaced.
    uint32_t SetWorkMode(uint32_t word);
    // The service switch alone: StopService when bit value 2 went away, StartService when it
    // came, with the switching flag raised meanwhile; nothing when it stayed.
    void WorkModeChanged(uint32_t oldWord, uint32_t newWord);

    // True when the identify ends with "WorkMode" at its first occurrence of that word (the
    // events of this class); the alarm host passes those even without bit value 128.
    static bool BeWorkModeAlarm(const char* identify);

    // The saved running number of a pair-state bit's slot: bit 24 slot A, bit 25 slot B,
    // bits 26, 28 and 29 share slot C; 0 for any other bit.
    uint32_t SlotNumber(uint32_t bit) const;

protected:
    // Seams for tests; the defaults are the core's StopService and StartService, the
    // process-wide running number of system events, and the event router's field form with
    // the station point, the current time and alarm scheme 255.
    virtual void StopServices();
    virtual void StartServices();
    virtual uint32_t NextRunningNumber();
    virtual void RaiseWorkModeEvent(const std::string& identify, uint8_t level,
                                    const std::string& text, uint32_t flag);

private:
    std::atomic<uint32_t> m_word{kInitialWord};
    std::atomic<int> m_switching{0};
    std::atomic<uint32_t> m_slots[3] = {0, 0, 0};  // A (bit 24), B (bit 25), C (bits 26, 28, 29)
};
