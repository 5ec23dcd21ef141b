// PluginRoster<Item>: the instance list of a plug-in host (processors, alarm plug-ins) and the
// rule that keeps a plug-in's own threads from deadlocking against its host: the roster's lock
// guards the list and is held only to pick instances and count the calls into them, never
// while an instance is called. A plug-in's entries (SetParm, ProcEvent, Stop, Release...) may
// join its threads, and such a thread may at that moment be calling back into the host.
// - Calls: ForEach, ForEachListed, UseFirst, UseSerial. Each call into an instance is counted
//   while it runs. An instance that is being stopped (stepped) on another thread is left out
//   by ForEach and UseFirst meanwhile (a command for it is refused, not served alongside its
//   Stop); ForEachListed reaches it too, saying so (events, service states).
// - StepEach runs an entry that may join threads (Stop) on each chosen instance, the instance
//   marked as stepping meanwhile.
// - Remove and RemoveAll take instances out of the list at once; the dispose step (Stop,
//   release, close) runs on the removing thread as soon as no other call is inside the
//   instance. A thread that removes an instance it is itself calling disposes it when its own
//   call has returned. The dispose step never runs on a thread that merely called in.
// - Every instance gets a serial number when it is appended (never 0, never reused in the
//   process), so that a command queued for one instance can tell a later one of the same code.
// Also the delivery loop both hosts run on their own thread. Header-only; Item is CProcIf or
// CAlarmProcItem.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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

    // The roster's lock for one scope; may be taken again by the same thread. No function
    // below that calls into an instance may run while the calling thread holds it.
    class Hold {
    public:
        explicit Hold(PluginRoster& roster) : m_lock(roster.m_lock) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::lock_guard<std::recursive_mutex> m_lock;
    };

    // ---- taking the lock themselves --------------------------------------------------------
    // Appends the instance; its serial number.
    uint64_t Append(std::unique_ptr<Item> item)
    {
        auto slot = std::make_shared<Slot>();
        slot->item = std::move(item);
        slot->serial = s_nextSerial.fetch_add(1) + 1;
        Hold hold(*this);
        m_items.push_back(slot);
        return slot->serial;
    }

    // The serial number of the first listed instance that pred picks; 0 when none.
    template <class Pred>
    uint64_t SerialOf(Pred&& pred)
    {
        Hold hold(*this);
        for (const SlotPtr& slot : m_items) {
            if (pred(*slot->item))
                return slot->serial;
        }
        return 0;
    }

    // fn(Item&) on every listed instance not being stepped, in list order, one call at a time.
    // fn may call back into the host (add or remove instances): the walk goes over the list as
    // it was, leaving out what was taken out meanwhile.
    template <class Fn>
    void ForEach(Fn&& fn)
    {
        for (const SlotPtr& slot : Snapshot()) {
            if (Enter(slot, Mode::Call)) {
                CallScope scope(*this, slot);
                fn(*slot->item);
            }
        }
    }
    // fn(Item&, bool stepping) on every listed instance, also one being stepped on another
    // thread right then (stepping true).
    template <class Fn>
    void ForEachListed(Fn&& fn)
    {
        for (const SlotPtr& slot : Snapshot()) {
            bool stepping = false;
            if (Enter(slot, Mode::Look, &stepping)) {
                CallScope scope(*this, slot);
                fn(*slot->item, stepping);
            }
        }
    }

    enum class Use { None, Called, Busy };
    // fn(Item&) on the first listed instance that pred picks: Called; Busy (fn not called)
    // while it is being stepped; None when there is no such instance.
    template <class Pred, class Fn>
    Use UseFirst(Pred&& pred, Fn&& fn)
    {
        SlotPtr slot;
        {
            Hold hold(*this);
            for (const SlotPtr& s : m_items) {
                if (pred(*s->item)) {
                    slot = s;
                    break;
                }
            }
        }
        return UseSlot(slot, fn);
    }
    // The same for the instance with that serial number.
    template <class Fn>
    Use UseSerial(uint64_t serial, Fn&& fn)
    {
        SlotPtr slot;
        {
            Hold hold(*this);
            for (const SlotPtr& s : m_items) {
                if (s->serial == serial) {
                    slot = s;
                    break;
                }
            }
        }
        return UseSlot(slot, fn);
    }

    // For every instance that pick chooses (decided under the lock, in order), step(Item&)
    // with the instance marked as stepping meanwhile. An instance taken out in between, or
    // already being stepped elsewhere, is skipped.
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
            if (!Enter(slot, Mode::Step))
                continue;
            CallScope scope(*this, slot, Mode::Step);
            step(*slot->item);
        }
    }

    // Takes the first listed instance that pred picks out of the list and runs dispose(Item&)
    // on it once no other call is inside; then it is deleted. True when one was found.
    template <class Pred>
    bool Remove(Pred&& pred, Dispose dispose)
    {
        SlotPtr slot;
        {
            Hold hold(*this);
            auto it = std::find_if(m_items.begin(), m_items.end(),
                                   [&](const SlotPtr& s) { return pred(*s->item); });
            if (it == m_items.end())
                return false;
            slot = *it;
            m_items.erase(it);
            TakeOut(slot, std::move(dispose));
        }
        DisposeWhenFree(slot);
        return true;
    }

    // Takes every instance out, in order, and returns once each has been disposed and deleted,
    // also those another thread removed and is still disposing. Must not be called from inside
    // a call into one of the instances.
    void RemoveAll(const Dispose& dispose)
    {
        std::vector<SlotPtr> taken;
        {
            Hold hold(*this);
            taken.swap(m_items);
            for (const SlotPtr& slot : taken)
                TakeOut(slot, dispose);
        }
        for (const SlotPtr& slot : taken)
            DisposeWhenFree(slot);
        std::unique_lock<std::recursive_mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_disposing == 0; });
    }

private:
    struct Slot {
        std::unique_ptr<Item> item;
        uint64_t serial = 0;
        int uses = 0;            // calls and steps inside the instance, on any thread
        bool stepping = false;   // an entry that may join threads runs on it
        bool removed = false;    // out of the list, waiting for dispose
        bool deferred = false;   // its remover is inside it and disposes it when that call ends
        std::thread::id remover;
        Dispose dispose;
    };
    using SlotPtr = std::shared_ptr<Slot>;
    enum class Mode { Call, Look, Step };

    // The instances this thread is calling right now (of every roster of this Item type), one
    // entry per call, innermost last.
    static std::vector<const Slot*>& Inside()
    {
        thread_local std::vector<const Slot*> inside;
        return inside;
    }
    static int OwnUses(const Slot* slot)
    {
        const std::vector<const Slot*>& inside = Inside();
        return static_cast<int>(std::count(inside.begin(), inside.end(), slot));
    }

    std::vector<SlotPtr> Snapshot()
    {
        Hold hold(*this);
        return m_items;
    }

    // Counts one call (or step) into the slot when it may be made now: not taken out, not
    // being stepped (for Look: stepping is reported instead).
    bool Enter(const SlotPtr& slot, Mode mode, bool* stepping = nullptr)
    {
        Hold hold(*this);
        if (slot->removed)
            return false;
        if (slot->stepping) {
            if (mode != Mode::Look)
                return false;
            *stepping = true;
        }
        if (mode == Mode::Step)
            slot->stepping = true;
        ++slot->uses;
        Inside().push_back(slot.get());
        return true;
    }

    template <class Fn>
    Use UseSlot(const SlotPtr& slot, Fn& fn)
    {
        if (!slot)
            return Use::None;
        if (!Enter(slot, Mode::Call)) {
            Hold hold(*this);
            return slot->removed ? Use::None : Use::Busy;
        }
        CallScope scope(*this, slot);
        fn(*slot->item);
        return Use::Called;
    }

    // The end of a counted call or step: uncounted; when this thread removed the instance from
    // inside this very call, it disposes it now that its own calls into it have returned.
    struct CallScope {
        CallScope(PluginRoster& r, const SlotPtr& s, Mode m = Mode::Call) : roster(r), slot(s), mode(m) {}
        ~CallScope() { roster.Leave(slot, mode); }
        PluginRoster& roster;
        const SlotPtr& slot;
        Mode mode;
    };
    void Leave(const SlotPtr& slot, Mode mode)
    {
        bool disposeNow = false;
        {
            Hold hold(*this);
            std::vector<const Slot*>& inside = Inside();
            inside.erase(std::find(inside.rbegin(), inside.rend(), slot.get()).base() - 1);
            --slot->uses;
            if (mode == Mode::Step)
                slot->stepping = false;
            if (slot->deferred && slot->remover == std::this_thread::get_id() && OwnUses(slot.get()) == 0) {
                slot->deferred = false;
                disposeNow = true;
            }
        }
        m_changed.notify_all();
        if (disposeNow)
            DisposeWhenFree(slot);
    }

    void TakeOut(const SlotPtr& slot, Dispose dispose)
    {
        slot->removed = true;
        slot->dispose = std::move(dispose);
        slot->remover = std::this_thread::get_id();
        ++m_disposing;
    }

    // On the removing thread: waits until no other thread is inside, then disposes and deletes
    // the instance outside the lock. When this thread is inside it itself, the dispose waits
    // for the end of its own call (Leave).
    void DisposeWhenFree(const SlotPtr& slot)
    {
        {
            std::unique_lock<std::recursive_mutex> lock(m_lock);
            if (OwnUses(slot.get()) > 0) {
                slot->deferred = true;
                return;
            }
            m_changed.wait(lock, [&] { return slot->uses == 0; });
        }
        if (slot->dispose)
            slot->dispose(*slot->item);
        slot->item.reset();
        {
            Hold hold(*this);
            --m_disposing;
        }
        m_changed.notify_all();
    }

    std::recursive_mutex m_lock;
    std::vector<SlotPtr> m_items;
    int m_disposing = 0;  // taken out and not yet disposed
    std::condition_variable_any m_changed;

    static inline std::atomic<uint64_t> s_nextSerial{0};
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
