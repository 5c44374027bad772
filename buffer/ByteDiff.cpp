/*
 * Finds the runs where two byte spans, or one span and a repeated byte value, differ, and answers
 * position queries over them. Both comparisons go through scan, which checks each block with one
 * memcmp and walks only unequal blocks byte by byte, appending runs through add in ascending
 * order. A run closes at the first equal byte, so the runs are sorted and never touch, and the
 * queries can use binary searches over m_ranges.
 */
#include "buffer/ByteDiff.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kq {
namespace {

// Large enough that memcmp runs at memory speed, small enough that a lone difference costs a
// short byte-wise walk.
constexpr std::uint64_t kBlock = 256;

} // namespace

void ByteDiff::add(std::uint64_t offset, std::uint64_t length)
{
    // Runs arrive in ascending order with gaps between them, which the searches below rely on;
    // m_count sums their lengths.
    m_ranges.push_back({offset, length});
    m_count += length;
}

template <class BlockEqual, class Differs>
ByteDiff ByteDiff::scan(std::uint64_t length, BlockEqual blockEqual, Differs differs)
{
    ByteDiff diff;
    std::uint64_t runStart = 0;
    bool inRun = false;
    // A run may cross block borders: it stays open while following blocks differ, and an equal
    // block closes it at that block's start. Example: length 600 with bytes 255 to 257 differing
    // yields the single run add(255, 3).
    for (std::uint64_t block = 0; block < length; block += kBlock) {
        const std::uint64_t n = std::min(kBlock, length - block);
        if (blockEqual(block, n)) {
            if (inRun) {
                diff.add(runStart, block - runStart);
                inRun = false;
            }
            continue;
        }
        for (std::uint64_t i = block; i < block + n; ++i) {
            const bool d = differs(i);
            if (d && !inRun) {
                runStart = i;
                inRun = true;
            } else if (!d && inRun) {
                diff.add(runStart, i - runStart);
                inRun = false;
            }
        }
    }
    // A run still open after the last block reaches to length.
    if (inRun)
        diff.add(runStart, length - runStart);
    return diff;
}

ByteDiff ByteDiff::compare(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t length)
{
    return scan(
        length,
        [a, b](std::uint64_t at, std::uint64_t n) {
            return std::memcmp(a + at, b + at, std::size_t(n)) == 0;
        },
        [a, b](std::uint64_t i) { return a[i] != b[i]; });
}

ByteDiff ByteDiff::compareWith(const std::uint8_t* data, std::uint8_t value, std::uint64_t length)
{
    // One block of the value, so each memcmp compares against at most kBlock bytes of it.
    std::uint8_t pattern[kBlock];
    std::memset(pattern, value, sizeof pattern);
    return scan(
        length,
        [data, &pattern](std::uint64_t at, std::uint64_t n) {
            return std::memcmp(data + at, pattern, std::size_t(n)) == 0;
        },
        [data, value](std::uint64_t i) { return data[i] != value; });
}

std::optional<std::uint64_t> ByteDiff::first() const
{
    if (m_ranges.empty())
        return std::nullopt;
    return m_ranges.front().offset;
}

std::size_t ByteDiff::rangeFrom(std::uint64_t address) const
{
    // First run whose end lies after address: for runs [10,15) and [40,42), address 15 gives index
    // 1 and address 50 gives 2.
    const auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), address,
                                     [](std::uint64_t a, const ByteRange& r) { return a < r.end(); });
    return std::size_t(it - m_ranges.begin());
}

bool ByteDiff::contains(std::uint64_t address) const
{
    const std::size_t i = rangeFrom(address);
    return i < m_ranges.size() && m_ranges[i].offset <= address;
}

std::optional<std::uint64_t> ByteDiff::next(std::uint64_t address, bool wrap) const
{
    // With those runs, next(10) is 40, and next(45, true) finds nothing after 45 and wraps to 10.
    const auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), address,
                                     [](std::uint64_t a, const ByteRange& r) { return a < r.offset; });
    if (it != m_ranges.end())
        return it->offset;
    if (wrap && !m_ranges.empty())
        return m_ranges.front().offset;
    return std::nullopt;
}

std::optional<std::uint64_t> ByteDiff::previous(std::uint64_t address, bool wrap) const
{
    // lower_bound finds the first run starting at or after address, so the run before it starts
    // strictly before: previous(40) is 10.
    const auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), address,
                                     [](const ByteRange& r, std::uint64_t a) { return r.offset < a; });
    if (it != m_ranges.begin())
        return std::prev(it)->offset;
    if (wrap && !m_ranges.empty())
        return m_ranges.back().offset;
    return std::nullopt;
}

} // namespace kq
