#pragma once

#include "buffer/LargeBytes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kq {

/// An image read from a file, held as sparse segments of the bytes actually present.
///
/// Addresses are 32-bit; the image spans [0, length()), where length() is the highest address
/// holding data plus one. Bytes inside that span that no segment holds read as 0xFF, the erased
/// state of the chips, so a gap between records never looks like data. Memory follows the data:
/// a single record at 0x7FFF0000 costs its own bytes, not 2 GiB.
class ImageBuffer
{
public:
    /// Size of the 32-bit address space: no byte of an image lies at or beyond it.
    static constexpr std::uint64_t kAddressSpace = std::uint64_t(1) << 32;

    /// Highest address holding data plus one (0 when empty).
    std::uint64_t length() const;
    bool empty() const { return m_segments.empty(); }
    /// Bytes actually held (the sum of the segment sizes).
    std::uint64_t dataSize() const;
    /// Bytes held at addresses in [begin, end).
    std::uint64_t dataSizeIn(std::uint64_t begin, std::uint64_t end) const;
    /// Number of separate runs of bytes held.
    std::size_t segmentCount() const { return m_segments.size(); }

    /// Copies count bytes starting at offset to dst; addresses without data give 0xFF.
    void copyOut(std::uint64_t offset, std::uint8_t* dst, std::size_t count) const;
    /// The whole span [0, length()) as one array (for small images and tests).
    std::vector<std::uint8_t> toBytes() const;

    /// Stores count bytes at address; later writes win where they overlap earlier ones. Returns
    /// false, changing nothing, when the bytes would run past the 32-bit address space.
    bool write(std::uint32_t address, const std::uint8_t* src, std::size_t count);
    /// Replaces the image by bytes placed at address 0, taking them without a copy. Returns false,
    /// changing nothing, when they do not fit the 32-bit address space.
    bool assign(ByteVector&& bytes);
    void clear() { m_segments.clear(); }
    void swap(ImageBuffer& other) noexcept { m_segments.swap(other.m_segments); }

private:
    using Segments = std::map<std::uint32_t, ByteVector>;

    static std::uint64_t endOf(Segments::const_iterator it)
    {
        return std::uint64_t(it->first) + it->second.size();
    }

    Segments m_segments;
};

} // namespace kq
