#include "files/ImageBuffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kq {

std::uint64_t ImageBuffer::length() const
{
    return m_segments.empty() ? 0 : endOf(std::prev(m_segments.end()));
}

std::uint64_t ImageBuffer::dataSize() const
{
    std::uint64_t total = 0;
    for (const auto& segment : m_segments)
        total += segment.second.size();
    return total;
}

void ImageBuffer::copyOut(std::uint64_t offset, std::uint8_t* dst, std::size_t count) const
{
    const std::uint64_t stop = offset + count;
    if (offset >= kAddressSpace) {
        std::memset(dst, 0xFF, count);
        return;
    }
    auto it = m_segments.upper_bound(std::uint32_t(offset));
    if (it != m_segments.begin() && endOf(std::prev(it)) > offset)
        --it;
    std::uint64_t pos = offset;
    while (pos < stop) {
        if (it == m_segments.end() || it->first >= stop) {
            std::memset(dst + (pos - offset), 0xFF, std::size_t(stop - pos));
            break;
        }
        if (it->first > pos) {
            std::memset(dst + (pos - offset), 0xFF, std::size_t(it->first - pos));
            pos = it->first;
        }
        const std::uint64_t n = std::min(endOf(it), stop) - pos;
        std::memcpy(dst + (pos - offset), it->second.data() + (pos - it->first), std::size_t(n));
        pos += n;
        ++it;
    }
}

std::vector<std::uint8_t> ImageBuffer::toBytes() const
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length()));
    copyOut(0, bytes.data(), bytes.size());
    return bytes;
}

bool ImageBuffer::write(std::uint32_t address, const std::uint8_t* src, std::size_t count)
{
    if (count == 0)
        return true;
    const std::uint64_t start = address;
    const std::uint64_t end = start + count;
    if (end > kAddressSpace)
        return false;

    // Files list their records in ascending order almost always: the write then extends the
    // highest segment, with no search and no new segment.
    if (!m_segments.empty()) {
        auto last = std::prev(m_segments.end());
        if (endOf(last) == start) {
            last->second.insert(last->second.end(), src, src + count);
            return true;
        }
    }

    // Merge with every segment the bytes overlap, and with one that ends exactly where they
    // start. A segment that merely begins where they end is left separate: merging it would
    // mean moving its bytes, and a file written backwards would do that once per record.
    auto first = m_segments.upper_bound(address);
    if (first != m_segments.begin() && endOf(std::prev(first)) >= start)
        --first;
    auto stop = first;
    while (stop != m_segments.end() && stop->first < end)
        ++stop;

    if (first == stop) {
        m_segments.emplace(address, ByteVector(src, src + count));
        return true;
    }

    const std::uint64_t mergedEnd = std::max(end, endOf(std::prev(stop)));
    if (first->first <= address) {
        // The union is contiguous: every merged segment touches [start, end).
        auto& bytes = first->second;
        const std::uint64_t base = first->first;
        bytes.resize(std::size_t(mergedEnd - base));
        for (auto it = std::next(first); it != stop; ++it)
            std::copy(it->second.begin(), it->second.end(), bytes.begin() + std::ptrdiff_t(it->first - base));
        std::copy(src, src + count, bytes.begin() + std::ptrdiff_t(start - base));
        m_segments.erase(std::next(first), stop);
    } else {
        ByteVector bytes(std::size_t(mergedEnd - start)); // every byte is copied in below
        for (auto it = first; it != stop; ++it)
            std::copy(it->second.begin(), it->second.end(),
                      bytes.begin() + std::ptrdiff_t(it->first - start));
        std::copy(src, src + count, bytes.begin());
        m_segments.erase(first, stop);
        m_segments.emplace(address, std::move(bytes));
    }
    return true;
}

bool ImageBuffer::assign(ByteVector&& bytes)
{
    if (bytes.size() > kAddressSpace)
        return false;
    m_segments.clear();
    if (!bytes.empty())
        m_segments.emplace(0, std::move(bytes));
    return true;
}

std::uint64_t ImageBuffer::dataSizeIn(std::uint64_t begin, std::uint64_t end) const
{
    std::uint64_t held = 0;
    for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
        const std::uint64_t from = std::max<std::uint64_t>(it->first, begin);
        const std::uint64_t to = std::min(endOf(it), end);
        if (from < to)
            held += to - from;
    }
    return held;
}

} // namespace kq
