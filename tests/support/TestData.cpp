/*
 * Builds byte data for tests: conversions between QByteArray and byte vectors, patterned and
 * pseudo-random fills that depend only on their arguments, single Intel HEX record lines, and
 * BufferSetting values.
 */
#include "support/TestData.h"

namespace kq::test {

Bytes toBytes(const QByteArray& bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

QByteArray toByteArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray countingBytes(int length, int seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

QByteArray randomBytes(int length, std::uint32_t seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    // A linear congruential generator; only its top bits, which have the longest period, are used.
    std::uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (int i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        // Only the top 8 bits of each step are taken.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

std::string hexRecord(unsigned type, unsigned address, const Bytes& data)
{
    static const char* kDigits = "0123456789ABCDEF";
    std::string line = ":";
    unsigned sum = 0;
    auto put = [&](unsigned byte) {
        line += kDigits[(byte >> 4) & 0xF];
        line += kDigits[byte & 0xF];
        sum += byte;
    };
    // Only the low byte of the length and the low 16 bits of address, high byte first, go into the
    // record and into the sum.
    put(unsigned(data.size()) & 0xFF);
    put((address >> 8) & 0xFF);
    put(address & 0xFF);
    put(type & 0xFF);
    for (std::uint8_t d : data)
        put(d);
    // The checksum is the two's complement of the sum's low byte. For example, a sum of 0x1F3 has
    // low byte 0xF3 and gives 0x0D, and a sum of 0x100 gives 0x00 through the final mask.
    const unsigned checksum = (0x100 - (sum & 0xFF)) & 0xFF;
    line += kDigits[checksum >> 4];
    line += kDigits[checksum & 0xF];
    return line;
}

BufferSetting bufferSetting(std::uint32_t fileOffset, std::uint32_t bufferOffset, bool fill,
                            std::uint8_t value)
{
    BufferSetting s;
    s.fileOffset = fileOffset;
    s.bufferOffset = bufferOffset;
    s.fillEnabled = fill;
    s.fillValue = value;
    return s;
}

} // namespace kq::test
