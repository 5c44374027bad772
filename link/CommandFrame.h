#pragma once

#include "catalogue/ChipRecord.h"
#include "link/ProgrammerProtocol.h"

#include <array>
#include <cstdint>

namespace kq {

/// The 64-byte command frame, one description for the host that builds it, the simulated
/// programmer that decodes it and the tests that look at it. Layout, little-endian:
/// 0 command, 1 family, 2-3 block length, 4-7 end address (exclusive), 8-11 start address,
/// 12-13 paramWord (low 16 bits), 14-17 paramDword, 18 area, 19-34 paramBytes. The trailer frame
/// carries its 8 bytes at 2-9 instead; raw keeps every byte.
struct CommandFrame
{
    std::uint8_t command = 0;
    std::uint8_t family = 0;
    std::uint16_t blockLength = 0;
    std::uint32_t end = 0;
    std::uint32_t start = 0;
    std::uint16_t paramWord = 0;
    std::uint32_t paramDword = 0;
    std::uint8_t area = 0;
    std::array<std::uint8_t, 16> paramBytes{};
    std::array<std::uint8_t, kFrameSize> raw{};

    /// The frame of a chip command: the family and the catalogue parameters of chip, the block
    /// length (capped at kMaxBlockLength: larger pages are still sent whole), the address range and
    /// the area. Every other byte is 0.
    static CommandFrame forChip(CommandCode command, const ChipRecord& chip, std::uint32_t blockLength,
                                std::uint32_t end, std::uint32_t start, ChipArea area);
    /// Decodes kFrameSize bytes.
    static CommandFrame decode(const std::uint8_t* bytes);

    /// The most bytes per block the firmware takes in the frame header.
    static constexpr std::uint32_t kMaxBlockLength = 2048;
    /// The frame's fields in their places; bytes of raw that no field covers are kept.
    std::array<std::uint8_t, kFrameSize> encode() const;

    /// Bytes of the data phase that follows a read or write frame.
    std::uint64_t length() const { return end > start ? std::uint64_t(end - start) : 0; }
    bool isOtp() const { return area == std::uint8_t(ChipArea::AreaOtp); }
};

} // namespace kq
