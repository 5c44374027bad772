#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kq {

struct FreeBytes
{
    void operator()(std::uint8_t* p) const { std::free(p); }
};

/// An uninitialised byte area from malloc, freed with free.
using LargeBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

/// An uninitialised area of length bytes, or null without memory. Chip-sized areas are asked for
/// in huge pages where the system offers them: a 16 MiB area then costs 8 page faults instead of
/// 4096, a noticeable share of a fast 16 MiB transfer. The advice is only a hint.
LargeBytes allocateLargeBytes(std::size_t length);

} // namespace kq
