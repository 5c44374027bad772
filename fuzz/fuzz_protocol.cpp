// The host side of the programmer protocols against a programmer that answers anything.
//
// Input: a chip description (family, capacity, page size, OTP area and parameters), a byte that
// picks the operations, then the outcome and answer bytes FuzzUsb hands out call by call.

#include "FuzzClock.h"
#include "FuzzSupport.h"
#include "FuzzUsb.h"

#include "catalogue/ChipRecord.h"
#include "link/CQDDevice.h"
#include "link/Progress.h"

#include <cstring>
#include <vector>

using namespace kq;
using kq::fuzz::require;

namespace {

// Each clock read moves on by this much: the longest erase budget ends after a few hundred polls.
constexpr std::uint64_t kClockStepMs = 500;

/// Checks what an operation reports: positions within their totals, and every stage ended.
class CheckingSink final : public ProgressSink
{
public:
    void report(ProgressStage stage, std::uint64_t done, std::uint64_t total) override
    {
        m_visible = stage != ProgressStage::Idle;
        if (total != 0)
            require(done <= total, "progress past its total");
        const int percent = progressPercent(stage, done, total);
        require(percent >= 0 && percent <= 100, "progress out of 0..100");
    }
    bool progressVisible() const { return m_visible; }

private:
    bool m_visible = false;
};

std::uint32_t takeLe32(fuzz::FuzzUsb& usb)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(usb.takeByte(0)) << (8 * i);
    return v;
}

// Sizes stay small enough that a run is quick, and include the uneven and zero sizes a damaged
// catalogue could hold.
ChipRecord chipFrom(fuzz::FuzzUsb& usb)
{
    static const char* const kTypes[] = {"SPI FLASH", "24 EEPROM",    "25 EEPROM",
                                         "93 EEPROM", "HOPPING CODE", "spi flash"};
    ChipRecord chip;
    chip.typeName = QLatin1String(kTypes[usb.takeByte() % 6]);
    chip.manufacturer = QStringLiteral("Fuzz");
    chip.chipName = QStringLiteral("F1");
    const std::uint8_t capacity = usb.takeByte();
    chip.capacity = capacity >= 0xF0 ? (capacity & 0x0F) * 100u : 1u << (capacity % 17);
    const std::uint8_t page = usb.takeByte();
    chip.pageSize = page >= 0xF0 ? page & 0x0Fu : 1u << (page % 10);
    chip.otpSize = usb.takeByte() * 4u;
    chip.otpAddress = takeLe32(usb);
    chip.paramDword = takeLe32(usb);
    chip.paramWord = takeLe32(usb);
    for (std::uint8_t& b : chip.paramBytes)
        b = usb.takeByte(0);
    return chip;
}

void checkRead(CQDDevice& device, const ChipRecord& chip, bool includeOtp, ReadMode mode)
{
    const std::size_t length = std::size_t(chip.operationLength(includeOtp));
    std::vector<std::uint8_t> destination(length, 0xA5);
    if (device.readChip(chip, destination.data(), mode, includeOtp))
        return;
    // A failed pass never lands in the caller's buffer.
    const bool otpPass = includeOtp && chip.otpSize > 0;
    const std::size_t untouched = otpPass ? chip.capacity : 0;
    for (std::size_t i = untouched; i < length; ++i)
        require(destination[i] == 0xA5, "a failed read changed the destination");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzUsb usb(data, size);
    fuzz::FuzzClock clock(kClockStepMs);
    const ChipRecord chip = chipFrom(usb);
    const std::uint8_t operations = usb.takeByte();
    const bool includeOtp = operations & 0x80;
    const std::uint8_t firmwareSize = usb.takeByte();

    {
        CheckingSink sink;
        CQDDevice device(usb, clock);
        device.setProgressSink(&sink);
        device.openProgrammer();

        if (operations & 0x01) {
            QString type, version;
            if (device.identifyProgrammer(&type, &version))
                require(type == QLatin1String(ProgrammerModelName) || CQDDevice::isBootloaderType(type),
                        "identifyProgrammer named an unknown type");
            device.selfCheck();
            device.completionCheck();
        }
        if (operations & 0x02) {
            std::uint8_t id[3] = {};
            device.readChipId(id);
        }
        if (operations & 0x04) {
            device.eraseChip(chip, includeOtp);
            require(!sink.progressVisible(), "erase left the progress bar on");
        }
        if (operations & 0x08) {
            std::vector<std::uint8_t> image(std::size_t(chip.operationLength(includeOtp)));
            for (std::size_t i = 0; i < image.size(); ++i)
                image[i] = std::uint8_t(i * 31 + 7);
            device.writeChip(chip, image.data(), includeOtp);
            require(!sink.progressVisible(), "write left the progress bar on");
        }
        if (operations & 0x10) {
            checkRead(device, chip, includeOtp, (operations & 0x40) ? ReadMode::Verify : ReadMode::Read);
            require(!sink.progressVisible(), "read left the progress bar on");
        }
        if (operations & 0x20) {
            // Whole blocks plus the trailer, a few odd bytes, or too short to hold a trailer.
            const std::uint32_t length = firmwareSize == 0xFF
                                             ? 5
                                             : (firmwareSize & 3) * kFirmwareBlockSize +
                                                   kFirmwareTrailerSize + (firmwareSize >> 2) % 7;
            std::vector<std::uint8_t> image(length);
            for (std::size_t i = 0; i < image.size(); ++i)
                image[i] = std::uint8_t(i * 13 + 1);
            device.downloadFirmware(image.data(), length);
            require(!sink.progressVisible(), "firmware download left the progress bar on");
        }
        if (operations & 0x40) {
            // Operations run again on a device whose last operation failed half-way.
            device.eraseChip(chip, includeOtp);
            checkRead(device, chip, includeOtp, ReadMode::Read);
        }
    }
    require(usb.openHandles() == 0, "a device handle was left open");
    return 0;
}
