// The message list's members. The buffer is left uninitialised on purpose: a slot is read only
// below the count, and every stored text carries its own NUL.
#include "common/msg_rtn.h"

#include <cstring>

CMsgRtn::CMsgRtn() : m_capacity(kSlots), m_count(0), m_buffer(new char[kSlots * kSlotSize]) {}

CMsgRtn::~CMsgRtn()
{
    m_capacity = 0;
    m_count = 0;
    delete[] m_buffer;
    m_buffer = nullptr;
}

int CMsgRtn::AddMsg(const char* text)
{
    if (text == nullptr || m_count >= m_capacity)
        return 0;
    size_t len = strnlen(text, kSlotSize);
    if (len >= static_cast<size_t>(kSlotSize))
        return 0;
    std::memcpy(m_buffer + kSlotSize * m_count, text, len + 1);
    ++m_count;
    return 1;
}

const char* CMsgRtn::GetMsg(int i) const
{
    if (i < 0 || i >= m_count)
        return nullptr;
    return m_buffer + kSlotSize * i;
}

std::vector<std::string> MsgTexts(const CMsgRtn& msgs)
{
    std::vector<std::string> texts;
    for (int i = 0; i < msgs.MsgCount(); ++i)
        texts.push_back(msgs.GetMsg(i));
    return texts;
}
