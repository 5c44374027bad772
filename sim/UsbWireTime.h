#pragma once

#include <cstdint>

namespace kq::usbwire {

// How long transfers take on the wire between the host and the KQ3857V at USB 2.0 high speed:
// the simulated programmer adds these up to tell what a job would take on the hardware.
//
// Bulk: 512-byte packets, at most 13 of them in one 125 us microframe (53.2 MB/s), plus a fixed
// cost for each transfer (the host controller fetching and scheduling it, the token and handshake,
// the completion reaching the waiting host) that dominates for the short frames and page-sized
// blocks the programmer moves. Control: setup, data and status stages, one such cost each.

inline constexpr std::uint64_t kMicroframeNs = 125'000;
inline constexpr std::uint64_t kBulkPacketSize = 512;
inline constexpr std::uint64_t kBulkPacketsPerMicroframe = 13;
inline constexpr std::uint64_t kTransferOverheadNs = 50'000;
inline constexpr std::uint64_t kControlTransferNs = 3 * kTransferOverheadNs;

/// Wire time of one bulk transfer of bytes (a zero-length transfer is still one packet).
constexpr std::uint64_t bulkTransferNs(std::uint64_t bytes)
{
    const std::uint64_t packets = bytes == 0 ? 1 : (bytes + kBulkPacketSize - 1) / kBulkPacketSize;
    return kTransferOverheadNs + packets * kMicroframeNs / kBulkPacketsPerMicroframe;
}

} // namespace kq::usbwire
