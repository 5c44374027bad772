#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kq {

struct FreeBytes
{
    void operator()(std::uint8_t* p) const { std::free(p); }
};

/// An uninitialised byte area from malloc, freed with free.
using LargeBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

/// An uninitialised area of length bytes (from malloc, freed with free), or null without memory.
/// Chip-sized areas are asked for in huge pages where the system offers them: a 16 MiB area then
/// costs 8 page faults instead of 4096, a noticeable share of a fast 16 MiB transfer. The advice
/// is only a hint.
void* allocateLargeRaw(std::size_t length);

/// allocateLargeRaw as a LargeBytes.
inline LargeBytes allocateLargeBytes(std::size_t length)
{
    return LargeBytes(static_cast<std::uint8_t*>(allocateLargeRaw(length)));
}

/// A vector allocator for bytes that are written before they are read: its memory comes from
/// allocateLargeRaw, and resizing leaves new elements uninitialised rather than zeroing them (a
/// file read straight into a fresh 16 MiB vector would otherwise touch every page twice).
template <class T> struct LargeAllocator
{
    using value_type = T;

    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* p = allocateLargeRaw(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U> void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U; // default-initialised: left as it is for bytes
    }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U> bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

/// Bytes in a vector whose growth leaves them uninitialised (see LargeAllocator).
using ByteVector = std::vector<std::uint8_t, LargeAllocator<std::uint8_t>>;

} // namespace kq
