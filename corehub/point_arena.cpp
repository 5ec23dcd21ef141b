// The value road's arena (point_arena.h): 2 MiB slabs cut in allocation order; freed blocks
// wait in one list per size.
#include "corehub/point_arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/kept_for_life.h"

namespace {

constexpr size_t kLine = 64;
constexpr size_t kSlab = size_t(2) << 20;
constexpr size_t kLarge = kSlab / 4;  // bigger arrays come from the heap, one by one

size_t Rounded(size_t bytes)
{
    return bytes == 0 ? kLine : (bytes + kLine - 1) & ~(kLine - 1);
}

class Arena {
public:
    void* Alloc(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_free.find(bytes);
        if (found != m_free.end() && !found->second.empty()) {
            void* block = found->second.back();
            found->second.pop_back();
            return block;
        }
        if (m_cursor == nullptr || m_left < bytes) {
            void* slab = std::aligned_alloc(kLine, kSlab);
            if (slab == nullptr) {
                throw std::bad_alloc();
            }
            m_cursor = static_cast<char*>(slab);
            m_left = kSlab;
        }
        void* block = m_cursor;
        m_cursor += bytes;
        m_left -= bytes;
        return block;
    }

    void Free(void* block, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free[bytes].push_back(block);
    }

private:
    std::mutex m_mutex;
    char* m_cursor = nullptr;
    size_t m_left = 0;
    std::unordered_map<size_t, std::vector<void*>> m_free;  // by rounded size
};

// Never destroyed: equipment released by static destructors may still give arrays back.
Arena& TheArena()
{
    static Arena* arena = KeptForLife(new Arena);
    return *arena;
}

}  // namespace

void* PointArenaAlloc(size_t bytes)
{
    const size_t size = Rounded(bytes);
    void* block = nullptr;
    if (size > kLarge) {
        block = std::aligned_alloc(kLine, size);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
    } else {
        block = TheArena().Alloc(size);
    }
    std::memset(block, 0, size);
    return block;
}

void PointArenaFree(void* block, size_t bytes) noexcept
{
    if (block == nullptr) {
        return;
    }
    const size_t size = Rounded(bytes);
    if (size > kLarge) {
        std::free(block);
        return;
    }
    try {
        TheArena().Free(block, size);
    } catch (...) {
        // No memory for the free list: the block stays unused, which is all that is lost.
    }
}
