// CLinkEquipment<TEquip>: the equipment of one driver link, owned, in ascending order of
// equipment number wherever lookups need it, with the numbers whose removal is queued (their
// refresh stops at once). TEquip offers GetEquipNo(). The link holds Mutex() around what it
// keeps beside the list (an index, the thread's state) so that the list and those change
// together; the recursive mutex lets a link's member call another while it holds it.
// Threads: every member takes the mutex; Items() is read with the mutex held. Also here: the
// rebuild of an equipment after a change of its configuration, the same for every driver.
#pragma once

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/equip_conf_items.h"

template <class TEquip>
class CLinkEquipment {
public:
    CLinkEquipment() = default;
    ~CLinkEquipment() { Clear(); }
    CLinkEquipment(const CLinkEquipment&) = delete;
    CLinkEquipment& operator=(const CLinkEquipment&) = delete;

    std::recursive_mutex& Mutex() { return m_mutex; }
    // The list itself, for a caller that holds Mutex().
    const std::vector<TEquip*>& Items() const { return m_items; }

    // Appends (null ignored; the list owns it); with sort, re-sorts by equipment number.
    void Attach(TEquip* equip, bool sort)
    {
        if (equip == nullptr)
            return;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_items.push_back(equip);
        if (sort) {
            std::stable_sort(m_items.begin(), m_items.end(), [](const TEquip* a, const TEquip* b) {
                return a->GetEquipNo() < b->GetEquipNo();
            });
        }
    }

    // Binary search: relies on the ascending order.
    TEquip* ByNumber(unsigned no)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = std::lower_bound(m_items.begin(), m_items.end(), no,
                                   [](const TEquip* e, unsigned n) { return e->GetEquipNo() < n; });
        return it != m_items.end() && (*it)->GetEquipNo() == no ? *it : nullptr;
    }

    // The equipment at a list index, or null beyond the end.
    TEquip* At(size_t index)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return index < m_items.size() ? m_items[index] : nullptr;
    }

    size_t Count()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_items.size();
    }

    // Takes the first equipment of that number out (the caller deletes it); the number also
    // leaves the removing set. Null when absent.
    TEquip* Remove(unsigned no)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_removing.erase(no);
        auto it = std::find_if(m_items.begin(), m_items.end(),
                               [no](const TEquip* e) { return e->GetEquipNo() == no; });
        if (it == m_items.end())
            return nullptr;
        TEquip* equip = *it;
        m_items.erase(it);
        return equip;
    }

    void MarkRemoving(unsigned no)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_removing.insert(no);
    }

    bool IsRemoving(unsigned no)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_removing.count(no) != 0;
    }

    // Deletes every equipment.
    void Clear()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (TEquip* equip : m_items)
            delete equip;
        m_items.clear();
        m_removing.clear();
    }

private:
    std::recursive_mutex m_mutex;
    std::vector<TEquip*> m_items;
    std::set<unsigned> m_removing;
};

// An equipment after an "UPDATE_EQUIP" change list that touches what it is built from: read
// again from its row (under the new number when the list renumbers it) by readRow, initialised,
// given the run-time state of the object it replaces, which is deleted. All under the list's
// mutex, so a look-up never finds the equipment missing half-way. Link offers rmvEquip and
// InitEquips; TEquip offers copyRTValue.
template <class Link, class TEquip>
void RebuildLinkEquip(Link* link, CLinkEquipment<TEquip>& equips, unsigned equipNo,
                      const std::string& change, TEquip* (*readRow)(unsigned, Link*))
{
    std::lock_guard<std::recursive_mutex> lock(equips.Mutex());
    unsigned newNo = getEquipConfUpdateEquipNo(change);
    if (newNo == 0)
        newNo = equipNo;
    TEquip* old = link->rmvEquip(equipNo);
    TEquip* fresh = readRow(newNo, link);
    if (fresh != nullptr) {
        std::vector<TEquip*> one{fresh};
        link->InitEquips(&one);
        if (old != nullptr)
            fresh->copyRTValue(*old);
    }
    delete old;
}
