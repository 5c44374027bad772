// The simulated programmer's own files: its state file (SimFirmware::load) and the chip image that
// keeps a socket chip's memory between runs (SimChip::loadImage, setImage, saveImage).
//
// Input: one selector byte, then the file. Bit 0 picks the file: the state file, or a chip image
// for the chip bits 1-3 pick (main arrays of 128 bytes to 4 KiB, some with an OTP area).

#include "FuzzSupport.h"

#include "link/CommandFrame.h"
#include "sim/SimChip.h"
#include "sim/SimFirmware.h"

#include <QFile>

#include <algorithm>
#include <array>

using namespace kq;
using kq::fuzz::require;

namespace {

/// The share of inputs that also write their result and read it back.
constexpr unsigned kRoundTripShare = 32;

bool allErased(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return std::uint8_t(c) == 0xFF; });
}

bool printableAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

void checkStateFile(const QByteArray& file, bool roundTrip)
{
    const QString path = fuzz::scratchFolder() + QLatin1String("/Simulator.state");
    fuzz::writeFile(path, file);
    // One programmer for every input, as the simulator keeps one: each load starts from what the
    // inputs before left (a fresh one would cost its whole application flash per input).
    static SimFirmware firmware(path);
    const QString versionBefore = firmware.version();
    const bool intactBefore = firmware.applicationIntact();
    QString error;
    if (!firmware.load(&error)) {
        // A refused file names itself and leaves the state as it was.
        require(error.contains(path), "a refused state file is not named");
        require(firmware.version() == versionBefore && firmware.applicationIntact() == intactBefore,
                "a refused state file changed the state");
        return;
    }
    require(error.isEmpty(), "an accepted state file set an error");
    require(!firmware.version().isEmpty() && firmware.version().size() <= 32 &&
                printableAscii(firmware.version()),
            "a state file gave a version the programmer cannot answer");
    if (!roundTrip)
        return;
    // What the simulator writes it reads back: a download begun erases the application and says so.
    firmware.beginSession();
    const CommandFrame start = CommandFrame::decode([] {
        std::array<std::uint8_t, kFrameSize> f{};
        f[0] = std::uint8_t(CommandCode::WriteCmd);
        const std::uint32_t end = FirmwareBaseAddress + kFirmwareBlockSize;
        for (int i = 0; i < 4; ++i) {
            f[4 + i] = std::uint8_t(end >> (8 * i));
            f[8 + i] = std::uint8_t(FirmwareBaseAddress >> (8 * i));
        }
        return f;
    }()
                                                        .data());
    require(firmware.beginDownload(start, nullptr), "a download of one block was refused");
    require(firmware.stateError().isEmpty(), "the state file could not be written");
    SimFirmware again(path);
    require(again.load(&error), "a written state file is refused");
    require(firmware.load(&error), "a written state file is refused on a second look");
    require(again.version() == firmware.version() && !again.applicationIntact(),
            "a written state file reads otherwise");
}

ChipRecord socketChip(unsigned pick)
{
    static constexpr std::array<std::uint32_t, 4> kCapacities{128, 256, 1024, 4096};
    static constexpr std::array<std::uint32_t, 2> kOtp{0, 768};
    ChipRecord r;
    r.typeName = QStringLiteral("SPI FLASH");
    r.manufacturer = QStringLiteral("Fuzz");
    r.chipName = QStringLiteral("CHIP");
    r.capacity = kCapacities[pick % 4];
    r.pageSize = 64;
    r.otpSize = kOtp[(pick / 4) % 2];
    r.otpAddress = 0x1000;
    r.paramWord = 3;
    return r;
}

void checkChipImage(const QByteArray& file, unsigned pick, bool roundTrip)
{
    const QString path = fuzz::scratchFolder() + QLatin1String("/socket.bin");
    fuzz::writeFile(path, file);
    SimChip chip(socketChip(pick));
    const auto size = std::uint64_t(file.size());
    const std::uint64_t main = chip.record().capacity;
    const bool mainOnly = size == main && chip.record().otpSize != 0;
    const bool fits = size == chip.imageSize() || mainOnly;

    QString error;
    const bool loaded = chip.loadImage(path, &error);
    require(loaded == fits, "an image of the wrong size was taken, or one of the right size refused");
    const QByteArray image = chip.image();
    require(std::uint64_t(image.size()) == chip.imageSize(), "the chip's memory changed its size");
    if (!loaded) {
        require(!error.isEmpty(), "a refused image has no message");
        require(allErased(image), "a refused image left bytes in the chip");
    } else {
        require(image.left(file.size()) == file, "a loaded image differs from its file");
        require(allErased(image.mid(file.size())), "the OTP area of a main-array dump is not erased");
    }

    // setImage takes exactly the memory's size and nothing else.
    const bool set = chip.setImage(file, &error);
    require(set == (size == chip.imageSize()), "setImage took an image of the wrong size");
    require(chip.image() == (set ? file : image), "a refused setImage changed the chip");

    if (!roundTrip)
        return;
    require(chip.saveImage(path, &error), "a chip image cannot be saved");
    SimChip again(socketChip(pick));
    require(again.loadImage(path, &error) && again.image() == chip.image(),
            "a saved image reads back otherwise");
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
    const std::uint8_t selector = data[0];
    const QByteArray file = fuzz::rawBytes(data + 1, size - 1);
    const bool roundTrip = fuzz::sampled(data, size, kRoundTripShare);
    if (selector & 1)
        checkStateFile(file, roundTrip);
    else
        checkChipImage(file, selector >> 1, roundTrip);
    return 0;
}
