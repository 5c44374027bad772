/*
 * Packs and unpacks the 64-byte command frame little-endian: forChip fills fields from a catalogue
 * record, encode writes them over a copy of raw, and decode reads them back while keeping every
 * byte in raw.
 */
#include "link/CommandFrame.h"

#include <algorithm>

namespace kq {
namespace {

// Bytes 01 02 03 04 give 0x04030201.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

} // namespace

CommandFrame CommandFrame::forChip(CommandCode command, const ChipRecord& chip, std::uint32_t blockLength,
                                   std::uint32_t end, std::uint32_t start, ChipArea area)
{
    CommandFrame f;
    f.command = std::uint8_t(command);
    f.family = std::uint8_t(chip.family());
    // A 4096-byte page is written as 2048 here.
    f.blockLength = std::uint16_t(std::min(blockLength, kMaxBlockLength));
    f.end = end;
    f.start = start;
    // Only the low 16 bits fit: 0x12345 becomes 0x2345.
    f.paramWord = std::uint16_t(chip.paramWord & 0xFFFF);
    f.paramDword = chip.paramDword;
    f.area = std::uint8_t(area);
    f.paramBytes = chip.paramBytes;
    return f;
}

CommandFrame CommandFrame::decode(const std::uint8_t* bytes)
{
    CommandFrame f;
    // bytes must hold kFrameSize bytes; raw keeps every one, including those past 34 that no field
    // covers, so decoding then encoding gives the frame back unchanged.
    std::copy_n(bytes, kFrameSize, f.raw.begin());
    f.command = bytes[0];
    f.family = bytes[1];
    f.blockLength = le16(bytes + 2);
    f.end = le32(bytes + 4);
    f.start = le32(bytes + 8);
    f.paramWord = le16(bytes + 12);
    f.paramDword = le32(bytes + 14);
    f.area = bytes[18];
    std::copy_n(bytes + 19, f.paramBytes.size(), f.paramBytes.begin());
    return f;
}

std::array<std::uint8_t, kFrameSize> CommandFrame::encode() const
{
    // Starting from raw keeps uncovered bytes; the fields then overwrite their places.
    std::array<std::uint8_t, kFrameSize> b = raw;
    b[0] = command;
    b[1] = family;
    put16(b.data() + 2, blockLength);
    put32(b.data() + 4, end);
    put32(b.data() + 8, start);
    put16(b.data() + 12, paramWord);
    put32(b.data() + 14, paramDword);
    b[18] = area;
    std::copy(paramBytes.begin(), paramBytes.end(), b.begin() + 19);
    return b;
}

} // namespace kq
