#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstddef>
#include <optional>
#include <vector>

namespace kq {

/// Searching the buffer for a byte string.
namespace ByteFinder {

/// The bytes of a hex text such as "01 02 ff" or "0102FF" (blanks, commas and an optional "0x"
/// before each pair allowed), or nothing when the text holds anything else or an odd digit.
std::optional<QByteArray> parseHex(const QString& text);

/// The offset of the first match of pattern at or after from (forward) or starting at or before
/// from (backward); with wrap the search goes on from the other end of the buffer up to where it
/// started. Nothing for an empty pattern or no match.
std::optional<std::uint64_t> find(const std::uint8_t* data, std::uint64_t size, const QByteArray& pattern,
                                  std::uint64_t from, bool forward, bool wrap);

/// The offsets of the matches of pattern lying wholly in [begin, end), left to right and not
/// overlapping: after a match the search goes on behind it. Empty for an empty pattern. The
/// search stops once it holds more than limit offsets.
std::vector<std::uint64_t> findAll(const std::uint8_t* data, std::uint64_t begin, std::uint64_t end,
                                   const QByteArray& pattern, std::size_t limit = SIZE_MAX);

} // namespace ByteFinder
} // namespace kq
