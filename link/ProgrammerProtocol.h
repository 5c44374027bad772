#pragma once

#include <cstdint>

namespace kq {

/// USB identity and endpoints of the KQ3857V programmer.
inline constexpr std::uint16_t ProgrammerVid = 0x0314;
inline constexpr std::uint16_t ProgrammerPid = 0x1011;
inline constexpr int kProgrammerInterface = 0;
inline constexpr int kBulkOutEndpoint = 0x02;
inline constexpr int kBulkInEndpoint = 0x81;
inline constexpr int kVendorRequestType = 0xC0;
inline constexpr int kControlAnswerSize = 512;
inline constexpr int kTransferTimeoutMs = 1000;
inline constexpr int kFrameSize = 64;

/// The value the programmer's firmware accepts, in the value field of the bootloader request, as
/// the order to switch to its bootloader. Defined here and nowhere else.
inline constexpr std::uint16_t BootloaderGuard = 0x4B51;

/// Byte 0 of a command frame.
enum class CommandCode : std::uint8_t
{
    ReadCmd = 0x03,
    WriteCmd = 0x05,
    EraseCmd = 0x09,
    FirmwareTrailerCmd = 0x11,
    StatusPollCmd = 0x20,
    ReadIdCmd = 0x41,
};

/// Vendor control requests (type 0xC0, index 0).
enum class VendorRequestCode : std::uint8_t
{
    CompletionReq = 0x41, ///< 'A': answers "AOK" once a write has completed
    BootloaderReq = 0x42, ///< 'B': with BootloaderGuard, restart into the bootloader
    SelfCheckReq = 0x43,  ///< 'C': ten zero bytes when the self test passes
    RestartReq = 0x52,    ///< 'R': restart after a verified firmware download
    TypeReq = 0x54,       ///< 'T': type text
    VersionReq = 0x56,    ///< 'V': firmware version text
};

/// Byte 18 of a chip command frame.
enum class ChipArea : std::uint8_t
{
    AreaMain = 0,
    AreaOtp = 1,
};

/// Byte 0 of the answer to a status poll while an erase still runs.
inline constexpr std::uint8_t kEraseBusy = 2;

/// Byte 1 of the answer to a chip command (erase, write, read): how the programmer took it.
enum class CommandStatus : std::uint8_t
{
    Accepted = 0,
    Refused = 1, ///< the parameters cannot drive the chip: the data phase will fail
    NoChip = 2,  ///< no chip of the frame's family answers in the socket: nothing is driven
    UnknownCommand = 0xFF,
};

/// Firmware images are written to programmer flash from this address, in blocks of this size.
inline constexpr std::uint32_t FirmwareBaseAddress = 0x2800;
inline constexpr std::uint32_t kFirmwareBlockSize = 512;
inline constexpr std::uint32_t kFirmwareTrailerSize = 8;
/// The bootloader's application flash runs from FirmwareBaseAddress up to this address.
inline constexpr std::uint32_t kFirmwareFlashEnd = 0x40000;
/// The largest image the bootloader takes: the whole application flash.
inline constexpr std::uint32_t kMaxFirmwareImageSize = kFirmwareFlashEnd - FirmwareBaseAddress;

/// Type texts of the bootloader, and the model name shown for any other type answer.
inline constexpr const char* kBootloaderTypes[] = {"QUILMAR BOOTLOADER", "BOOTLOADER"};
inline constexpr const char* ProgrammerModelName = "KQ_3857V";

} // namespace kq
