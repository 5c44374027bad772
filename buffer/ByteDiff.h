#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kq {

/// A run of differing bytes: [offset, offset + length).
struct ByteRange
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    std::uint64_t end() const { return offset + length; }
    bool operator==(const ByteRange&) const = default;
};

/// Where two equally long byte spans differ, as sorted, separate runs of differing bytes.
///
/// Equal stretches are skipped a block at a time with memcmp, so comparing two 16 MiB images that
/// differ in a few places costs about as much as one pass over the memory. The runs answer the
/// hex editor's questions: whether a byte differs, and where the next or previous difference is.
class ByteDiff
{
public:
    ByteDiff() = default;

    /// Compares length bytes of a and b.
    static ByteDiff compare(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t length);
    /// The runs of bytes in data that are not value (the blank check of an image: value 0xFF).
    static ByteDiff compareWith(const std::uint8_t* data, std::uint8_t value, std::uint64_t length);

    bool isEmpty() const { return m_ranges.empty(); }
    const std::vector<ByteRange>& ranges() const { return m_ranges; }
    /// Number of differing bytes.
    std::uint64_t differingBytes() const { return m_count; }
    /// The first differing address.
    std::optional<std::uint64_t> first() const;

    /// Whether the byte at address differs.
    bool contains(std::uint64_t address) const;
    /// Index of the first run that ends after address (ranges().size() when none): where a
    /// painter of the bytes from address on starts looking.
    std::size_t rangeFrom(std::uint64_t address) const;
    /// Start of the first run that begins after address; with wrap, the first run when none does.
    std::optional<std::uint64_t> next(std::uint64_t address, bool wrap = false) const;
    /// Start of the last run that begins before address; with wrap, the last run when none does.
    std::optional<std::uint64_t> previous(std::uint64_t address, bool wrap = false) const;

private:
    template <class BlockEqual, class Differs>
    static ByteDiff scan(std::uint64_t length, BlockEqual blockEqual, Differs differs);
    void add(std::uint64_t offset, std::uint64_t length);

    std::vector<ByteRange> m_ranges;
    std::uint64_t m_count = 0;
};

} // namespace kq
