// PluginRoster<Item>: the instance list of a plug-in host (processors, alarm plug-ins) with the
// host's recursive lock, and the rule that keeps a plug-in's own threads from deadlocking
// against its host: the lock serialises every ordinary call into an instance, but is never
// held by the frame that stops or releases one, because those entries join the plug-in's
// threads, and such a thread may at that moment be calling back into the host for the lock.
// - Ordinary calls (with a Hold): ForEachReady, ForEachListed, UseFirst. An instance that is
//   being stopped on another thread is left out meanwhile (it receives no call it would have
//   to serve concurrently with its Stop).
// - StepEach runs an entry that may join threads (Stop) on each chosen instance with the lock
//   released, the instance marked as stepping meanwhile.
// - Remove and RemoveAll take instances out of the list at once; the dispose step (Stop,
//   release, close) runs outside the lock, as soon as no call is inside the instance any more:
//   an instance that removes itself from inside a call the host made into it is disposed when
//   that call has returned and the lock is free.
// Also the delivery loop both hosts run on their own thread. Header-only; Item is CProcIf or
// CAlarmProcItem.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/thread_sync.h"

template <class Item>
class PluginRoster {
public:
    using Dispose = std::function<void(Item&)>;

    PluginRoster() = default;
    PluginRoster(const PluginRoster&) = delete;
    PluginRoster& operator=(const PluginRoster&) = delete;

    // The host lock, held for one scope; may be taken again by the same thread. When the
    // outermost hold of a thread ends, instances removed meanwhile and no longer in use are
    // disposed, after the lock is released.
    class Hold {
    public:
        explicit Hold(PluginRoster& roster) : m_roster(roster)
        {
            m_roster.m_lock.lock();
            ++m_roster.m_depth;
        }
        ~Hold() { m_roster.Leave(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        PluginRoster& m_roster;
    };

    // ---- with a Hold -----------------------------------------------------------------------
    void Append(std::unique_ptr<Item> item)
    {
        auto slot = std::make_shared<Slot>();
        slot->item = std::move(item);
        m_items.push_back(std::move(slot));
    }
    size_t Size() const { return m_items.size(); }

    // fn(Item&) for every listed instance not being stepped, in order. fn may call back into
    // the host (add or remove instances): the walk goes over the list as it was.
    template <class Fn>
    void ForEachReady(Fn&& fn)
    {
        ForEachListed([&](Item& item, bool ready) {
            if (ready)
                fn(item);
        });
    }
    // fn(Item&, bool ready) for every listed instance; ready is false while it is being
    // stepped on another thread, when only its plain fields may be read.
    template <class Fn>
    void ForEachListed(Fn&& fn)
    {
        const std::vector<SlotPtr> walk = m_items;
        for (const SlotPtr& slot : walk) {
            if (slot->removed)
                continue;
            if (slot->stepping) {
                fn(*slot->item, false);
                continue;
            }
            InUse use(*slot);
            fn(*slot->item, true);
        }
    }

    enum class Use { None, Called, Busy };
    // fn(Item&) on the first listed instance that pred picks: Called; Busy (fn not called)
    // when it is being stepped; None when there is no such instance.
    template <class Pred, class Fn>
    Use UseFirst(Pred&& pred, Fn&& fn)
    {
        for (size_t i = 0; i < m_items.size(); ++i) {
            SlotPtr slot = m_items[i];
            if (!pred(*slot->item))
                continue;
            if (slot->stepping)
                return Use::Busy;
            InUse use(*slot);
            fn(*slot->item);
            return Use::Called;
        }
        return Use::None;
    }

    // ---- taking the lock themselves; the entries they run execute without it (unless the
    //      caller holds it further up its own stack) -------------------------------------------
    // For every instance that pick chooses (decided under the lock, in order), step(Item&)
    // with the lock released and the instance marked as stepping meanwhile. An instance taken
    // out in between is skipped; one removed during its step is disposed right after it.
    template <class Pick, class Step>
    void StepEach(Pick&& pick, Step&& step)
    {
        std::vector<SlotPtr> picked;
        {
            Hold hold(*this);
            for (const SlotPtr& slot : m_items) {
                if (!slot->stepping && pick(*slot->item))
                    picked.push_back(slot);
            }
        }
        for (const SlotPtr& slot : picked) {
            {
                Hold hold(*this);
                if (slot->removed || slot->stepping)
                    continue;
                slot->stepping = true;
                ++slot->uses;
            }
            step(*slot->item);
            Hold hold(*this);
            slot->stepping = false;
            --slot->uses;
        }
    }

    // Takes the first listed instance that pred picks out of the list and has dispose(Item&)
    // run on it outside the lock once nothing is inside it; then it is deleted. True when one
    // was found.
    template <class Pred>
    bool Remove(Pred&& pred, Dispose dispose)
    {
        Hold hold(*this);
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (!pred(*m_items[i]->item))
                continue;
            Bury(m_items[i], std::move(dispose));
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        return false;
    }

    // Takes every instance out, in order, and returns once each has been disposed and deleted
    // (also those still busy on another thread when this began). Must not be called from
    // inside a call into one of the instances.
    void RemoveAll(const Dispose& dispose)
    {
        {
            Hold hold(*this);
            for (SlotPtr& slot : m_items)
                Bury(slot, dispose);
            m_items.clear();
        }
        std::unique_lock<std::recursive_mutex> lock(m_lock);
        if (m_depth > 0)
            return;  // held further up this thread's stack: disposed when that hold ends
        m_gone.wait(lock, [this] { return m_graveyard.empty() && m_disposing == 0; });
    }

private:
    struct Slot {
        std::unique_ptr<Item> item;
        int uses = 0;           // calls and steps inside the instance
        bool stepping = false;  // an entry that may join threads runs on it without the lock
        bool removed = false;   // out of the list, waiting for dispose
        Dispose dispose;
    };
    using SlotPtr = std::shared_ptr<Slot>;

    // Counts one call into an instance for the length of a scope.
    struct InUse {
        explicit InUse(Slot& slot) : s(slot) { ++s.uses; }
        ~InUse() { --s.uses; }
        Slot& s;
    };

    void Bury(const SlotPtr& slot, Dispose dispose)
    {
        slot->removed = true;
        slot->dispose = std::move(dispose);
        m_graveyard.push_back(slot);
    }

    // The end of a Hold: the outermost one of a thread disposes what was removed and is no
    // longer in use, after unlocking, so the dispose steps may join plug-in threads.
    void Leave()
    {
        std::vector<SlotPtr> due;
        if (--m_depth == 0) {
            for (size_t i = 0; i < m_graveyard.size();) {
                if (m_graveyard[i]->uses == 0) {
                    due.push_back(m_graveyard[i]);
                    m_graveyard.erase(m_graveyard.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
            m_disposing += static_cast<int>(due.size());
        }
        m_lock.unlock();
        if (due.empty())
            return;
        for (const SlotPtr& slot : due) {
            if (slot->dispose)
                slot->dispose(*slot->item);
            slot->item.reset();
        }
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_disposing -= static_cast<int>(due.size());
        m_gone.notify_all();
    }

    std::recursive_mutex m_lock;
    int m_depth = 0;  // nested Holds of the thread that owns m_lock
    std::vector<SlotPtr> m_items;
    std::vector<SlotPtr> m_graveyard;  // taken out, waiting for their last use to end
    int m_disposing = 0;               // dispose steps running outside the lock
    std::condition_variable_any m_gone;
};

// The delivery thread of a host: Host::DeliverEvent() turn after turn while events come, a
// wait of idleMs for the stop signal after an empty turn; ends when the signal is set.
template <class Host>
unsigned RunEventDelivery(void* sync, long idleMs)
{
    auto* signal = static_cast<CThreadSync<Host>*>(sync);
    if (signal == nullptr)
        return 0;
    Host* host = signal->instance();
    while (!signal->isSignal()) {
        if (host->DeliverEvent() != 0)
            continue;
        if (signal->waitSignal(idleMs))
            break;
    }
    return 0;
}
