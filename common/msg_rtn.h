// CMsgRtn: the message list a caller hands to a plug-in entry point. The caller creates and
// owns it; the callee adds at most 8 texts of at most 127 bytes each; the caller then turns
// every text into a system event. Every module compiles this class and calls its own copy of
// the members on an object another module created, so the layout below is part of the plug-in
// interface and is checked at compile time. No lock: one thread fills and reads it per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CMsgRtn {
public:
    static constexpr int kSlots = 8;
    static constexpr int kSlotSize = 128;

    CMsgRtn();
    ~CMsgRtn();
    CMsgRtn(const CMsgRtn&) = delete;
    CMsgRtn& operator=(const CMsgRtn&) = delete;

    // 1 when stored; 0 and nothing stored for a null text, a full list, or a text of 128 bytes
    // or more (refused whole, never cut).
    int AddMsg(const char* text);
    int MsgCount() const { return m_count; }
    // Slot i for 0 <= i < count, otherwise null.
    const char* GetMsg(int i) const;
    // Count back to 0; the buffer stays allocated and is not erased.
    void Clear() { m_count = 0; }

private:
    friend struct CMsgRtnLayout;
    uint8_t m_capacity;
    uint8_t m_count;
    char* m_buffer;  // kSlots slots of kSlotSize bytes, slot i at kSlotSize * i
};

struct CMsgRtnLayout {
    static_assert(offsetof(CMsgRtn, m_capacity) == 0, "capacity first");
    static_assert(offsetof(CMsgRtn, m_count) == 1, "count second");
    static_assert(offsetof(CMsgRtn, m_buffer) == 8, "buffer pointer third");
    static_assert(sizeof(CMsgRtn) == 16, "CMsgRtn layout is shared by every module");
};

// The list's texts in order, for the caller that turns them into events or compares them.
std::vector<std::string> MsgTexts(const CMsgRtn& msgs);
