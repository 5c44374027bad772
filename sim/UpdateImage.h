#pragma once

#include "link/ProgrammerProtocol.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace kq {

/// Image size kq-mkupf writes unless told otherwise.
inline constexpr std::uint32_t kDefaultFirmwareImageSize = 32 * 1024;

/// The version an update image carries in its trailer. Shown as "MAJOR.MM" (two minor digits, as
/// the firmware has always named itself, e.g. "1.00"), with ".BUILD" added when the build is not 0.
struct FirmwareVersion
{
    std::uint8_t majorVersion = 1;
    std::uint8_t minorVersion = 0;
    std::uint16_t build = 0;

    QString text() const;
    /// Reads "MAJOR.MINOR" or "MAJOR.MINOR.BUILD": major and minor 0 to 255 (the minor is a
    /// number, so "1.5" is minor 5 and shows as "1.05"), build 0 to 65535.
    static bool parse(const QString& text, FirmwareVersion& out, QString* error);
    bool operator==(const FirmwareVersion&) const = default;
};

/// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320, initial and final XOR
/// 0xFFFFFFFF).
std::uint32_t firmwareCrc32(const std::uint8_t* data, std::size_t size);

/// The trailer of an image: bytes 0-3 its CRC-32, 4 major, 5 minor, 6-7 build; little-endian.
std::array<std::uint8_t, kFirmwareTrailerSize> firmwareTrailer(const QByteArray& image,
                                                               const FirmwareVersion& version);

/// Whether the trailer belongs to the image (its CRC-32 matches); version gets what it names.
bool checkFirmwareTrailer(const std::uint8_t* image, std::size_t size, const std::uint8_t* trailer,
                          FirmwareVersion* version);

/// An update file (.upf): the image, whole 512-byte blocks, then its 8-byte trailer. The image
/// is padded with 0xFF (erased flash) to whole blocks; it must hold 1 to kMaxFirmwareImageSize bytes.
bool buildUpdateFile(const FirmwareVersion& version, const QByteArray& image, QByteArray& out,
                     QString* error);

/// An update file with a generated image of imageSize bytes (a whole number of blocks): a
/// readable header naming the version, then bytes that depend on the version only.
bool buildUpdateFile(const FirmwareVersion& version, std::uint32_t imageSize, QByteArray& out,
                     QString* error);

} // namespace kq
