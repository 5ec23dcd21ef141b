// The memory of the arrays that every value update reads and writes: the YC points' hot state
// and the stored YC values of each equipment. They come from large slabs, handed out in the
// order they are asked for, so that the arrays of equipment loaded one after another lie side
// by side and a driver going round its equipment walks memory in order, as over one array;
// from the general heap they would sit one per page between the point records, and every
// update would start with a page-table walk and a cache miss. Freed arrays are kept for
// arrays of the same size. The slabs live as long as the process.
// Threads: allocation and release take the arena's own mutex (they happen while equipment
// load or reload, under the exclusive equipment lock, and in tests on any thread).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

// 64-byte aligned, zero-filled memory for bytes (rounded up to 64); never null (throws
// std::bad_alloc when the system has no memory left).
void* PointArenaAlloc(size_t bytes);
// Gives back what PointArenaAlloc handed out for the same byte count.
void PointArenaFree(void* block, size_t bytes) noexcept;

// Deleter of an array from the arena; remembers the array's size.
template <class T>
struct PointArenaDelete {
    size_t count = 0;
    void operator()(T* array) const noexcept
    {
        static_assert(std::is_trivially_destructible_v<T>, "arena arrays are freed without destructors");
        PointArenaFree(array, count * sizeof(T));
    }
};

template <class T>
using PointArray = std::unique_ptr<T[], PointArenaDelete<T>>;

// count value-initialised elements from the arena (count > 0).
template <class T>
PointArray<T> MakePointArray(size_t count)
{
    void* block = PointArenaAlloc(count * sizeof(T));
    T* array = static_cast<T*>(block);
    for (size_t i = 0; i < count; ++i) {
        new (&array[i]) T();
    }
    return PointArray<T>(array, PointArenaDelete<T>{count});
}
