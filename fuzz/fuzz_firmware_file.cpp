// Firmware update files (.upf): the shape check both front ends apply (checkUpdateFile, and
// readUpdateFile through a real file for a share of the inputs), the trailer check
// (checkFirmwareTrailer), the version texts, and the simulated bootloader taking the file as the
// programmer would: it starts the image exactly when its trailer belongs to it.
//
// Input: the file's bytes. A file of the right shape is tried twice: as it is, and with its CRC
// made right, so the bootloader's accepting path is reached on every such input.

#include "FuzzSupport.h"

#include "app/UpdateFile.h"
#include "link/CommandFrame.h"
#include "sim/SimFirmware.h"
#include "sim/UpdateImage.h"

#include <array>
#include <cstring>

using namespace kq;
using kq::fuzz::require;

namespace {

/// The share of inputs that are also read from a real file.
constexpr unsigned kFileShare = 16;

CommandFrame flashWrite(std::uint32_t imageSize)
{
    std::array<std::uint8_t, kFrameSize> f{};
    f[0] = std::uint8_t(CommandCode::WriteCmd);
    const std::uint32_t end = FirmwareBaseAddress + imageSize;
    for (int i = 0; i < 4; ++i) {
        f[4 + i] = std::uint8_t(end >> (8 * i));
        f[8 + i] = std::uint8_t(FirmwareBaseAddress >> (8 * i));
    }
    f[2] = std::uint8_t(kFirmwareBlockSize);
    f[3] = std::uint8_t(kFirmwareBlockSize >> 8);
    return CommandFrame::decode(f.data());
}

/// The bootloader's side of a download of a file of the right shape.
void checkBootloader(const QByteArray& file)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.constData());
    const auto imageSize = std::uint32_t(file.size() - kFirmwareTrailerSize);
    const std::uint8_t* trailer = bytes + imageSize;
    FirmwareVersion version;
    const bool belongs = checkFirmwareTrailer(bytes, imageSize, trailer, &version);

    // One bootloader for every input: each download starts a session of its own and erases the
    // application first, and a fresh one would cost its whole application flash per input.
    static SimFirmware bootloader{QString()};
    bootloader.beginSession();
    QString why;
    require(bootloader.beginDownload(flashWrite(imageSize), &why),
            "the bootloader refused a file the host takes");
    for (std::uint32_t at = 0; at < imageSize; at += kFirmwareBlockSize)
        bootloader.writeImage(at, bytes + at, kFirmwareBlockSize);
    bootloader.setTrailer(trailer);
    require(bootloader.startApplication() == belongs, "the bootloader's check differs from the trailer's");
    require(bootloader.applicationIntact() == belongs, "a refused image is taken as intact");
    if (!belongs)
        return;
    require(bootloader.version() == version.text(), "the started firmware names another version");
    FirmwareVersion again;
    require(FirmwareVersion::parse(version.text(), again, nullptr) && again == version,
            "a version text does not read back");
    // A file the bootloader takes is what kq-mkupf writes for its image and version.
    QByteArray rebuilt;
    require(buildUpdateFile(version, file.left(imageSize), rebuilt, nullptr) && rebuilt == file,
            "an accepted file differs from the one built from its image and version");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file = fuzz::rawBytes(data, size);
    QString why;
    const bool shaped = checkUpdateFile(file, &why);
    require(shaped == (qint64(size) >= kMinUpdateFileSize && qint64(size) <= kMaxUpdateFileSize &&
                       (size - kFirmwareTrailerSize) % kFirmwareBlockSize == 0),
            "the shape check differs from whole blocks and a trailer within the flash");
    require(shaped == why.isEmpty(), "a refusal without a reason, or a reason without one");

    if (fuzz::sampled(data, size, kFileShare)) {
        const QString path = fuzz::scratchFolder() + QLatin1String("/firmware.upf");
        fuzz::writeFile(path, file);
        const UpdateFile read = readUpdateFile(path);
        require((read.status == UpdateFileStatus::Read) == shaped,
                "a file reads otherwise than its bytes check");
        require(read.status != UpdateFileStatus::Read || read.bytes == file, "a file read gives other bytes");
        require(read.status == UpdateFileStatus::Read || read.bytes.isEmpty(), "a refused file keeps bytes");
    }

    // A version text from the head of the input: one that parses reads back the same.
    const QString text = QString::fromLatin1(file.left(24));
    FirmwareVersion version;
    if (FirmwareVersion::parse(text, version, nullptr)) {
        FirmwareVersion again;
        require(FirmwareVersion::parse(version.text(), again, nullptr) && again == version,
                "a parsed version does not read back from its text");
    }

    if (!shaped)
        return 0;
    checkBootloader(file);
    QByteArray fixed = file;
    const std::uint32_t crc = firmwareCrc32(reinterpret_cast<const std::uint8_t*>(file.constData()),
                                            std::size_t(size - kFirmwareTrailerSize));
    for (int i = 0; i < 4; ++i)
        fixed[qsizetype(size - kFirmwareTrailerSize) + i] = char(crc >> (8 * i));
    checkBootloader(fixed);
    return 0;
}
