/*
 * Allocates large uninitialised byte areas. On Linux, areas of at least 2 MiB get huge-page
 * advice; every other size goes through plain malloc.
 */
#include "buffer/LargeBytes.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kq {

void* allocateLargeRaw(std::size_t length)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (length >= kHugePage) {
        // The length is rounded up to whole huge pages, for example 3 MiB to 4 MiB, so the size
        // passed to aligned_alloc is a multiple of its alignment.
        const std::size_t rounded = (length + kHugePage - 1) / kHugePage * kHugePage;
        void* bytes = std::aligned_alloc(kHugePage, rounded);
        if (bytes)
            ::madvise(bytes, rounded, MADV_HUGEPAGE);
        return bytes;
    }
#endif
    // At least one byte is requested, so a zero length still gets its own allocation.
    return std::malloc(std::max<std::size_t>(length, 1));
}

} // namespace kq
