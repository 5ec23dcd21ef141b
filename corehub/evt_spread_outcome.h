// The outcome side of event spreading: an outcome item (one equipment, YC point or YX point
// whose events a cause may hold back) with its signal state, settle and hold times and the
// events it holds; the three item kinds and their sorted lists. The cases that drive the
// states are in evt_spread_case.h, the manager and its thread in evt_spread_mng.h.
// Threads: held events are added under the item's mutex on the threads that raise events;
// states and marks are touched only by the spreading thread (or, with no thread, by a test).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "common/event_item.h"
#include "corehub/monitor_point.h"

class CEvtSpreadMng;

// One held event: a copy of the event and of its source, and when it was held.
class CEventItemWaiting {
public:
    CEventItemWaiting(const CMonitorPoint* point, const CEventItem& event, int64_t heldAtMs);
    virtual ~CEventItemWaiting() = default;

    bool Elapsed(int64_t nowMs, int64_t ms) const { return nowMs - m_heldAt >= ms; }
    const CEventItem* GetEventItem() const { return &m_event; }
    // Null when the event came without a source.
    const CMonitorPoint* GetMonitorPoint() const { return m_hasPoint ? &m_point : nullptr; }

private:
    CEventItem m_event;
    CMonitorPoint m_point;
    bool m_hasPoint;
    int64_t m_heldAt;
};

class CEvtSpreadBase {
public:
    static constexpr int64_t kHoldMs = 4000;
    static constexpr int64_t kSettleMs = 4000;

    // Registers itself with the manager, which pulses every item in registration order.
    explicit CEvtSpreadBase(CEvtSpreadMng* mng);
    // Leaves the registry and passes on every event it still holds, whatever its state.
    virtual ~CEvtSpreadBase();
    CEvtSpreadBase(const CEvtSpreadBase&) = delete;
    CEvtSpreadBase& operator=(const CEvtSpreadBase&) = delete;

    virtual void OnSignal() {}
    virtual void OnNonSignal() {}
    bool BeDesNonSignal() const { return m_pending == 1; }
    bool BeDesSignal() const { return m_pending == 2; }

    void TmpSetStatSignal() { m_mark = 1; }
    bool BeTmpStatSignal() const { return m_mark != 0; }
    void ResetTmpStat() { m_mark = 0; }
    void TrigNonSignal();
    void SetStatSignal();
    void SetStatNonSignal();
    bool BeStatSignal() const { return m_state == 1; }
    bool BeStatNonSignal() const { return m_state == 0; }
    int GetStat() const { return m_state; }
    void SetStat(int state) { m_state = state; }

    // Holds a copy of the event and its source (under the item's mutex).
    CEventItemWaiting* AddEventItem(const CMonitorPoint* point, const CEventItem& event);
    // One cycle after the cases set their marks: follow the mark, complete a settled fall,
    // then drop (signal) or pass on the events held long enough (non-signal).
    void SynState();
    size_t HeldCount();

private:
    void PassOnAll();

    CEvtSpreadMng* m_mng;
    int m_state = 0;    // LogicStat: 0 non-signal, 1 signal
    int m_mark = 0;     // set by a case whose cause held during this cycle
    int m_pending = 0;  // 1: a fall is pending
    int64_t m_changedAt;  // steady ms of the last state change
    std::recursive_mutex m_mutex;  // guards m_held
    std::vector<std::unique_ptr<CEventItemWaiting>> m_held;
};

// Outcome items. Compare: 0 equal, 1 when the searched key is smaller than the item, -1 when
// it is larger (unsigned, field by field).
class CEquipEvtItem : public CEvtSpreadBase {
public:
    static constexpr uint32_t kNoResponse = 0x20;  // E term: the equipment's own events
    static constexpr uint32_t kInnerFault = 0x40;  // S term: its points without an item

    CEquipEvtItem(CEvtSpreadMng* mng, uint32_t sta, uint32_t equip, uint32_t types)
        : CEvtSpreadBase(mng), m_sta(sta), m_equip(equip), m_types(types)
    {
    }
    int Compare(uint32_t sta, uint32_t equip) const;
    void AddEvtType(uint32_t types) { m_types |= types; }
    bool IncludeNoResponse() const { return (m_types & kNoResponse) != 0; }
    bool IncludeInnerFault() const { return (m_types & kInnerFault) != 0; }

private:
    uint32_t m_sta;
    uint32_t m_equip;
    uint32_t m_types;
};

// An item of one point: its key is station, equipment and point number.
class CPointEvtItem : public CEvtSpreadBase {
public:
    CPointEvtItem(CEvtSpreadMng* mng, uint32_t sta, uint32_t equip, uint32_t no)
        : CEvtSpreadBase(mng), m_sta(sta), m_equip(equip), m_no(no)
    {
    }
    int Compare(uint32_t sta, uint32_t equip, uint32_t no) const;

private:
    uint32_t m_sta;
    uint32_t m_equip;
    uint32_t m_no;
};

class CYCEvtItem : public CPointEvtItem {
public:
    using CPointEvtItem::CPointEvtItem;
};

class CYXEvtItem : public CPointEvtItem {
public:
    using CPointEvtItem::CPointEvtItem;
};

// Items in ascending key order, found by bisection (AddEvent runs under the router mutex on
// the path of every event). Each list owns its items.
template <class Item>
class CEvtItemList {
public:
    void Clear() { m_items.clear(); }
    size_t Count() const { return m_items.size(); }

protected:
    // Index of the first item whose key is not below key, and whether it equals key.
    template <class... Key>
    size_t LowerBound(bool& found, Key... key) const
    {
        size_t lo = 0;
        size_t hi = m_items.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (m_items[mid]->Compare(key...) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        found = lo < m_items.size() && m_items[lo]->Compare(key...) == 0;
        return lo;
    }
    template <class... Key>
    Item* Find(Key... key) const
    {
        bool found = false;
        const size_t at = LowerBound(found, key...);
        return found ? m_items[at].get() : nullptr;
    }
    // The item of that key, created from args at its sorted place when missing.
    template <class... Key, class... Extra>
    Item* FindOrCreate(CEvtSpreadMng* mng, bool& created, std::tuple<Key...> key, Extra... extra)
    {
        bool found = false;
        const size_t at = std::apply([&](auto... k) { return LowerBound(found, k...); }, key);
        created = !found;
        if (found)
            return m_items[at].get();
        auto item = std::apply(
            [&](auto... k) { return std::make_unique<Item>(mng, k..., extra...); }, key);
        Item* raw = item.get();
        m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
        return raw;
    }

private:
    std::vector<std::unique_ptr<Item>> m_items;
};

class CEquipEvtArray : public CEvtItemList<CEquipEvtItem> {
public:
    CEquipEvtItem* GetEquip(uint32_t sta, uint32_t equip) const { return Find(sta, equip); }
    // The item of that key with types ORed in, created at its sorted place when missing.
    CEquipEvtItem* AddEquip(CEvtSpreadMng* mng, uint32_t sta, uint32_t equip, uint32_t types);
};

class CYCEvtArray : public CEvtItemList<CYCEvtItem> {
public:
    CYCEvtItem* GetYC(uint32_t sta, uint32_t equip, uint32_t yc) const { return Find(sta, equip, yc); }
    CYCEvtItem* AddYC(CEvtSpreadMng* mng, uint32_t sta, uint32_t equip, uint32_t yc);
};

class CYXEvtArray : public CEvtItemList<CYXEvtItem> {
public:
    CYXEvtItem* GetYX(uint32_t sta, uint32_t equip, uint32_t yx) const { return Find(sta, equip, yx); }
    CYXEvtItem* AddYX(CEvtSpreadMng* mng, uint32_t sta, uint32_t equip, uint32_t yx);
};
