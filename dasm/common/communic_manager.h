// CCommunic_manager<T>: the links (channels) of one driver. It finds or creates the link of an
// equipment row, routes work to the link that holds an equipment, and stops and deletes links.
// T is the driver's own link class (simulation links, UDP channels); it offers HasEquip,
// isStarted, Start, StopAsyn and Stop.
// Threads: every operation holds the manager's recursive mutex for its whole run, including
// the callback it calls, so a callback may call the manager again. Joining a link's threads
// never happens under that mutex: a scan thread may be inside the core, and the core may call
// the driver from there (a linkage command, a status update that talks back to the driver),
// which needs the mutex. Nor does a callback call into the core: the core may hold its
// equipment lock exclusively while it calls the driver (an equipment dropped), which needs
// this mutex; what the core must hear is told once the mutex is free (CPendingDriverEvents in
// driver_callbacks.h). Links are held by shared pointers so that a link taken out of the
// list, or one being stopped, stays alive until the thread that stops it is done with it.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

template <class T>
class CCommunic_manager {
public:
    using LinkPtr = std::shared_ptr<T>;
    using MatchFn = std::function<bool(const T& link)>;
    using CreateFn = std::function<T*()>;
    // (link or null, created by this call, some link of the manager is started) -> result
    using ResolveFn = std::function<bool(T* link, bool created, bool anyStarted)>;

    CCommunic_manager() = default;
    virtual ~CCommunic_manager() { release(); }
    CCommunic_manager(const CCommunic_manager&) = delete;
    CCommunic_manager& operator=(const CCommunic_manager&) = delete;

    // Finds the first link for which matches holds, or makes one with create and appends it
    // (create may give null), and returns fn's answer for it.
    bool resolveCommunic(const MatchFn& matches, const CreateFn& create, const ResolveFn& fn)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        bool anyStarted = std::any_of(m_links.begin(), m_links.end(),
                                      [](const LinkPtr& l) { return l->isStarted(); });
        T* link = find(matches);
        bool created = false;
        if (link == nullptr) {
            link = create();
            if (link != nullptr) {
                m_links.emplace_back(link);
                created = true;
            }
        }
        return fn(link, created, anyStarted);
    }

    // The first link for which matches holds, or null.
    T* find(const MatchFn& matches)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const LinkPtr& link : m_links) {
            if (matches(*link))
                return link.get();
        }
        return nullptr;
    }

    void forEach(const std::function<void(T*)>& fn)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const LinkPtr& link : m_links)
            fn(link.get());
    }

    // Calls fn for the links in order until one gives true; that result.
    bool some(const std::function<bool(T*)>& fn)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const LinkPtr& link : m_links) {
            if (fn(link.get()))
                return true;
        }
        return false;
    }

    bool HasEquip(unsigned equip)
    {
        return some([equip](T* link) { return link->HasEquip(equip); });
    }

    // Calls fn with the first link that holds the equipment (or null); when fn gives true
    // the link is taken out of the list, then stopped and deleted once the mutex is free.
    void forEquipOwner(unsigned equip, const std::function<bool(T*)>& fn)
    {
        LinkPtr released;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            auto it = std::find_if(m_links.begin(), m_links.end(),
                                   [equip](const LinkPtr& l) { return l->HasEquip(equip); });
            T* owner = it != m_links.end() ? it->get() : nullptr;
            if (fn(owner) && owner != nullptr) {
                // fn may have added links: find the owner again.
                auto again = std::find_if(m_links.begin(), m_links.end(),
                                          [owner](const LinkPtr& l) { return l.get() == owner; });
                if (again != m_links.end()) {
                    released = *again;
                    m_links.erase(again);
                }
            }
        }
        if (released)
            released->Stop();
    }

    // The links as they stand, for work that must run without the mutex (joins).
    std::vector<LinkPtr> snapshot()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_links;
    }

    // Signals every link, then joins them (all without the mutex); the list is empty at once
    // and the links are deleted when the last holder lets go.
    void release()
    {
        std::vector<LinkPtr> links;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            links.swap(m_links);
        }
        StopLinks(links);
    }

    // Starts every link without the mutex (a start first joins a thread the link still
    // runs); failed is called for each link whose start fails. 0 when all started, else -1.
    int StartAll(const std::function<void(T*)>& failed)
    {
        int result = 0;
        for (const LinkPtr& link : snapshot()) {
            if (link->Start())
                continue;
            failed(link.get());
            result = -1;
        }
        return result;
    }

    // Stops every link without the mutex: all are signalled first, so their threads wind
    // down together, then each is joined.
    void StopAll() { StopLinks(snapshot()); }

    static void StopLinks(const std::vector<LinkPtr>& links)
    {
        for (const LinkPtr& link : links)
            link->StopAsyn();
        for (const LinkPtr& link : links)
            link->Stop();
    }

    size_t LinkCount()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_links.size();
    }

private:
    std::vector<LinkPtr> m_links;
    std::recursive_mutex m_mutex;
};
