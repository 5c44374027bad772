// Catalogue records carried through to the sizes the program derives from them: every record that
// loads gives a buffer, a page loop and command frames within the catalogue's documented bounds,
// and the buffer the window would allocate for it (BufferModel::resetBuffer) is made and usable
// (for chips up to 64 KiB, see kMadeBuffer).
//
// Input: device.dat bytes. The first byte also chooses, per record, whether the OTP area is included.

#include "FuzzSupport.h"

#include "buffer/BufferModel.h"
#include "catalogue/ChipCatalogue.h"
#include "link/CommandFrame.h"

#include <algorithm>
#include <cstdint>

using namespace kq;
using kq::fuzz::require;

namespace {

constexpr std::uint64_t kRegister = 256;
/// Buffers up to this size are made and have their last byte written and read.
constexpr std::uint64_t kMadeBuffer = 64 * 1024;
constexpr std::uint64_t k32Bits = std::uint64_t(1) << 32;

/// The frames a chip operation sends for r, as CQDDevice builds them: each must cover exactly the
/// bytes it announces, without its 32-bit end wrapping below its start.
void checkFrames(const ChipRecord& r)
{
    const CommandFrame main =
        CommandFrame::forChip(CommandCode::ReadCmd, r, r.pageSize, r.capacity, 0, ChipArea::AreaMain);
    require(main.length() == r.capacity, "the main-array frame does not cover the capacity");
    require(main.blockLength != 0, "a frame announces empty blocks");
    if (r.otpSize == 0)
        return;
    const CommandFrame otp = CommandFrame::forChip(CommandCode::ReadCmd, r, r.otpSize,
                                                   r.otpAddress + r.otpSize, r.otpAddress, ChipArea::AreaOtp);
    require(otp.length() == r.otpSize, "the OTP frame wraps past 32 bits");
    require(otp.blockLength == r.otpSize, "the OTP area does not travel as one announced block");
    // The erase passes: one 256-byte register per step.
    const std::uint64_t step = r.paramDword != 0 ? r.paramDword : kRegister;
    const std::uint64_t registers = (std::uint64_t(r.otpSize) + kRegister - 1) / kRegister;
    require(std::uint64_t(r.otpAddress) + (registers - 1) * step + kRegister <= k32Bits,
            "an OTP erase register runs past 32 bits");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    ChipCatalogue catalogue;
    catalogue.loadFromBytes(fuzz::rawBytes(data, size));
    BufferModel buffer;
    for (std::size_t i = 0; i < catalogue.count(); ++i) {
        const ChipRecord& r = catalogue.at(i);
        require(r.capacity >= 1 && r.capacity <= ChipCatalogue::kMaxCapacity,
                "a capacity outside the bound loaded");
        require(r.pageSize >= 1 && r.pageSize <= std::min(r.capacity, ChipCatalogue::kMaxPageSize),
                "a page size outside the bound loaded");
        require(r.capacity % r.pageSize == 0, "a chip that is not whole pages loaded");
        require(r.otpSize <= ChipCatalogue::kMaxOtpSize, "an OTP area outside the bound loaded");
        checkFrames(r);

        const bool includeOtp = (data[0] >> (i % 8)) & 1;
        const std::uint64_t length = r.operationLength(includeOtp);
        require(length <= std::uint64_t(ChipCatalogue::kMaxCapacity) + ChipCatalogue::kMaxOtpSize,
                "an operation covers more than the largest chip");
        // The window's buffer for the chip: made, of exactly that size, and its last byte reachable.
        // Only chips up to kMadeBuffer get one: under the address sanitizer a 256 MiB allocation
        // costs about 90 ms (its shadow is written on allocation and on release), and the first
        // touch fills the whole buffer with 0xFF.
        if (length > kMadeBuffer)
            continue;
        require(buffer.resetBuffer(length) == BufferError::None, "the chip's buffer cannot be made");
        require(buffer.size() == length, "the chip's buffer has another size");
        const std::uint8_t mark = 0xA5;
        require(buffer.write(length - 1, &mark, 1) == BufferError::None,
                "the chip's last byte cannot be written");
        std::uint8_t back = 0;
        require(buffer.read(length - 1, 1, &back) == BufferError::None && back == mark,
                "the chip's last byte does not read back");
    }
    return 0;
}
