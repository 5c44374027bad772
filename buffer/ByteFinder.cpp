/*
 * Parses hex text into bytes and searches a byte span for a byte string forward, backward, with
 * wrap-around, or for every match. Forward searches go through forwardIn, which hands a bounded
 * range to memmem; backward searches go through backwardIn, which steps down through candidate
 * first bytes with memrchr and confirms each with memcmp. find combines one or two such searches
 * depending on direction and wrap, and findAll repeats forwardIn behind each hit.
 */
#include "buffer/ByteFinder.h"

#include "buffer/HexDigit.h"

#include <cstring>
#include <string.h>

namespace kq::ByteFinder {
namespace {

// Forward search in [begin, end) of data: glibc's memmem (two-way with vector memchr on the first
// byte), the fastest general search the platform has.
std::optional<std::uint64_t> forwardIn(const std::uint8_t* data, std::uint64_t begin, std::uint64_t end,
                                       const QByteArray& pattern)
{
    const auto n = std::uint64_t(pattern.size());
    // Testing end < begin first keeps end - begin from wrapping around; a range shorter than the
    // pattern holds no match.
    if (end < begin || end - begin < n)
        return std::nullopt;
    const void* hit = memmem(data + begin, std::size_t(end - begin), pattern.constData(), std::size_t(n));
    if (!hit)
        return std::nullopt;
    return std::uint64_t(static_cast<const std::uint8_t*>(hit) - data);
}

// Backward search for a match starting in [lowStart, highStart]: memrchr finds candidates for the
// first byte from the top down.
std::optional<std::uint64_t> backwardIn(const std::uint8_t* data, std::uint64_t size, std::uint64_t lowStart,
                                        std::uint64_t highStart, const QByteArray& pattern)
{
    const auto n = std::uint64_t(pattern.size());
    if (size < n)
        return std::nullopt;
    // A match must start at or before size - n, and clamping to that keeps the memcmp below inside
    // the data.
    highStart = std::min(highStart, size - n);
    if (highStart < lowStart)
        return std::nullopt;
    const auto first = int(std::uint8_t(pattern[0]));
    std::uint64_t top = highStart + 1; // candidates lie in [lowStart, top)
    while (top > lowStart) {
        const void* hit = memrchr(data + lowStart, first, std::size_t(top - lowStart));
        if (!hit)
            return std::nullopt;
        const auto at = std::uint64_t(static_cast<const std::uint8_t*>(hit) - data);
        if (std::memcmp(data + at, pattern.constData(), std::size_t(n)) == 0)
            return at;
        // A failed candidate becomes the new exclusive top, so the next memrchr looks only below
        // it.
        top = at;
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> parseHex(const QString& text)
{
    QByteArray bytes;
    int high = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A separator between the two digits of a pair makes the text invalid: "1 2" gives
        // nothing.
        if (c.isSpace() || c == QLatin1Char(',')) {
            if (high >= 0)
                return std::nullopt; // a lone digit
            continue;
        }
        // The prefix is skipped only between pairs, so "0x01,0xFF" gives the two bytes 01 and FF.
        if (high < 0 && c == QLatin1Char('0') && i + 1 < text.size() &&
            (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
            ++i;
            continue;
        }
        const int v = hexDigitValue(c);
        if (v < 0)
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            bytes.append(char(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

std::optional<std::uint64_t> find(const std::uint8_t* data, std::uint64_t size, const QByteArray& pattern,
                                  std::uint64_t from, bool forward, bool wrap)
{
    const auto n = std::uint64_t(pattern.size());
    if (n == 0 || n > size)
        return std::nullopt;
    from = std::min(from, size);
    // The wrapped forward search ends at from - 1 + n, so its matches start before from yet may
    // reach past it: size 100, pattern 4 bytes and from 50 search [0, 53), last start 49.
    if (forward) {
        if (auto hit = forwardIn(data, from, size, pattern))
            return hit;
        // The wrapped part: matches starting before from (they may run past it).
        if (wrap && from > 0)
            return forwardIn(data, 0, std::min(size, from - 1 + n), pattern);
        return std::nullopt;
    }
    if (auto hit = backwardIn(data, size, 0, from, pattern))
        return hit;
    // The wrapped backward part covers starts from from + 1 up to size - n, the ones the first
    // search could not reach.
    if (wrap && from + 1 <= size - n)
        return backwardIn(data, size, from + 1, size - n, pattern);
    return std::nullopt;
}

std::vector<std::uint64_t> findAll(const std::uint8_t* data, std::uint64_t begin, std::uint64_t end,
                                   const QByteArray& pattern, std::size_t limit)
{
    std::vector<std::uint64_t> hits;
    const auto n = std::uint64_t(pattern.size());
    if (n == 0)
        return hits;
    // The loop runs while at most limit hits are held, so a result of limit + 1 offsets tells the
    // caller there are more than limit matches.
    while (hits.size() <= limit) {
        const auto hit = forwardIn(data, begin, end, pattern);
        if (!hit)
            break;
        hits.push_back(*hit);
        // Going on behind each match keeps hits apart: "AA" in "AAAA" gives 0 and 2, not 1.
        begin = *hit + n;
    }
    return hits;
}

} // namespace kq::ByteFinder
