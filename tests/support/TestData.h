#pragma once

#include "files/ImageFile.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace kq::test {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(const QByteArray& bytes);
QByteArray toByteArray(const Bytes& bytes);

/// length bytes stepping by 7 from seed: byte i is (i * 7 + seed) & 0xFF. They repeat every 256
/// bytes, so pages of 256 bytes (or a divisor of it) hold the same bytes; within a page a byte's
/// value tells its offset. For a test that must tell one page from the next, use randomBytes.
QByteArray countingBytes(int length, int seed = 0);

/// length pseudo-random bytes from seed: they differ from page to page and from seed to seed, and
/// from 0xFF at most places, so a block that lands in the wrong place, twice or not at all shows.
QByteArray randomBytes(int length, std::uint32_t seed);

/// One Intel HEX record, without its line end, with a checksum computed here rather than by the
/// code under test.
std::string hexRecord(unsigned type, unsigned address, const Bytes& data);

/// Where a loaded image goes: file offset, buffer offset, and the fill (value when fill is on).
BufferSetting bufferSetting(std::uint32_t fileOffset, std::uint32_t bufferOffset, bool fill,
                            std::uint8_t value = 0xFF);

} // namespace kq::test
