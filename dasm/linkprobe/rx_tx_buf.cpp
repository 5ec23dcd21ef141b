// The traffic history of a link (rx_tx_buf.h): blocks, their trace text and the bounded list.
#include "rx_tx_buf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace linklayer {

namespace {

// What a trace line shows of a block at most, and the buffer it is built in.
constexpr int kTraceBytes = 384;
constexpr size_t kTraceBuffer = 400;
constexpr int kLargestLength = 99999;

}  // namespace

CRxTxItem::CRxTxItem(const unsigned char* data, int len, int direction)
    : m_length(std::max(len, 0)), m_direction(direction)
{
    if (data != nullptr && m_length > 0)
        m_data.assign(data, data + m_length);
}

std::string CRxTxItem::toStr() const
{
    if (m_length <= 0)
        return std::string();
    // Zeroed, so the text stops at the first zero byte of the data, as a C string would.
    char text[kTraceBuffer] = {};
    int head = std::snprintf(text, sizeof text, "(%03d): ", std::min(m_length, kLargestLength));
    int shown = std::min(m_length, kTraceBytes);
    std::memcpy(text + head, m_data.data(), static_cast<size_t>(shown));
    if (m_length > kTraceBytes)
        std::memcpy(text + head, "...", 3);
    return std::string(text);
}

const CRxTxItem& CRxTxBuf::Add(std::unique_ptr<CRxTxItem> item)
{
    m_items.push_back(std::move(item));
    while (static_cast<int>(m_items.size()) > m_capacity)
        m_items.pop_front();
    return *m_items.back();
}

}  // namespace linklayer
