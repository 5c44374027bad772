#pragma once

#include <cstdint>

namespace kq {

/// The operation bit: first parameter of a completion, or-ed into its result.
enum class OperationCode : std::uint32_t
{
    Erase = 0x40,
    Write = 0x80,
    Read = 0x100,
    Verify = 0x200,
    SelfCheck = 0x400, ///< used only in status codes
    BlankCheck = 0x800,
    FirmwareUpdate = 0x8000,
    Compare = 0x10000, ///< the chip against the buffer
};

/// Result bits. A worker's result is exactly one of NotConnected, Success, Fail (alone, or with
/// Differs, Unsupported, Disconnected or NoChip), Cancelled, or None when the chip family is not handled
/// by that operation.
enum class OperationResult : std::uint32_t
{
    None = 0,
    NotConnected = 1,
    Connected = 2,
    Timeout = 4,
    Success = 8,
    Fail = 0x10,
    AutoSequence = 0x20,
    /// The user stopped it. Or-ed with the operation that was running (and with AutoSequence
    /// inside an Auto sequence): never Success, never Fail.
    Cancelled = 0x1000,
    /// With Fail: the operation read the whole chip and found bytes that differ (a verify or
    /// compare), or that are not blank (a blank check). The status then names the first one.
    Differs = 0x2000,
    /// With Fail: the operation means nothing for the chip's family (a blank check or compare of
    /// an encoder, whose configuration has no erased state and cannot be read out).
    Unsupported = 0x4000,
    /// With Fail: the programmer was no longer on the bus when the operation stopped (the cable
    /// was pulled), so the status says why rather than only that it failed.
    Disconnected = 0x20000,
    /// With Fail: the programmer answered that no chip answers in the socket (it is empty, or
    /// holds a chip of another family), so nothing was erased, written or read.
    NoChip = 0x40000,
};

/// What showStatus receives: a state bit (1, 2, 4), an operation or-ed with Success, Fail or
/// Cancelled, or AutoSequence or-ed with Success or Fail (or with Cancelled and the step's
/// operation). 0 shows the last status again.
using StatusCode = std::uint32_t;

constexpr std::uint32_t bits(OperationCode c)
{
    return std::uint32_t(c);
}
constexpr std::uint32_t bits(OperationResult r)
{
    return std::uint32_t(r);
}
constexpr StatusCode operator|(OperationCode c, OperationResult r)
{
    return bits(c) | bits(r);
}
constexpr StatusCode operator|(OperationResult r, OperationCode c)
{
    return bits(c) | bits(r);
}

} // namespace kq
