// The traffic history of one link: CRxTxItem, one block of bytes sent or received with its
// time, and CRxTxBuf, the last 100 blocks of a link in the order they came. The links that
// fill it are in communication.h. No lock: a link and its history belong to one thread.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/time_value.h"

namespace linklayer {

enum RxTxDirection { kRx = 0, kTx = 1 };

class CRxTxItem {
public:
    // Copies len bytes of data; the time stamp is now.
    CRxTxItem(const unsigned char* data, int len, int direction);
    virtual ~CRxTxItem() = default;
    CRxTxItem(const CRxTxItem&) = delete;
    CRxTxItem& operator=(const CRxTxItem&) = delete;

    const CTime& GetTime() const { return m_time; }
    const unsigned char* GetData() const { return m_data.data(); }
    int GetLength() const { return m_length; }
    int GetDirection() const { return m_direction; }

    // The block for a trace line: "" for an empty block, else "(%03d): " with the length
    // followed by at most 384 of the bytes as they are, the first three replaced by "..."
    // when the block is longer. The text ends at the first zero byte of what is shown.
    std::string toStr() const;

private:
    CTime m_time;
    std::vector<unsigned char> m_data;
    int m_length = 0;
    int m_direction = kRx;
};

class CRxTxBuf {
public:
    static constexpr int kCapacity = 100;

    CRxTxBuf() = default;
    virtual ~CRxTxBuf() = default;
    CRxTxBuf(const CRxTxBuf&) = delete;
    CRxTxBuf& operator=(const CRxTxBuf&) = delete;

    // Appends the item (the history owns it) and deletes the oldest beyond the capacity.
    // Gives the item appended.
    const CRxTxItem& Add(std::unique_ptr<CRxTxItem> item);
    int Count() const { return static_cast<int>(m_items.size()); }
    int Capacity() const { return m_capacity; }
    // The i-th block, the oldest first.
    const CRxTxItem& Item(int i) const { return *m_items.at(static_cast<size_t>(i)); }

private:
    int m_capacity = kCapacity;
    std::deque<std::unique_ptr<CRxTxItem>> m_items;
};

}  // namespace linklayer
