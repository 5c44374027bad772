#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace kq {

/// The sum of all bytes (each 0-255), accumulated in 64 bits.
std::uint64_t byteSum(const std::uint8_t* data, std::size_t size);

/// The buffer checksum shown to the user: the low 32 bits of byteSum.
inline std::uint32_t bufferChecksum(const std::uint8_t* data, std::size_t size)
{
    return std::uint32_t(byteSum(data, size));
}

/// The status text: label + ": %08XH", for example "Checksum: 0000000AH".
QString formatChecksum(const QString& label, std::uint32_t checksum);

} // namespace kq
