// CSharedSlot<T>: one process-wide object of a driver (its link manager, its station manager)
// that the entry functions replace and every other caller borrows. Get hands out a shared
// reference under a small mutex, so a call in progress keeps the object it started with alive
// while ReleaseAll or Initialize puts another in its place; the replaced object goes when its
// last borrower lets go.
#pragma once

#include <memory>
#include <mutex>

template <class T>
class CSharedSlot {
public:
    std::shared_ptr<T> Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_object;
    }

    // Installs next and returns the object it replaces, so that the caller winds that one
    // down without the slot's mutex.
    std::shared_ptr<T> Exchange(std::shared_ptr<T> next)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_object.swap(next);
        return next;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_object;
};
