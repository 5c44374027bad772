/*
 * Builds and checks firmware update files: a version that parses from and prints as text, a
 * table-driven CRC-32, and an 8-byte trailer holding that CRC and the version in little-endian
 * order. buildUpdateFile pads an image with 0xFF up to whole blocks, computes the trailer over the
 * padded bytes and appends it. checkFirmwareTrailer recomputes the CRC over the image and compares
 * it with the trailer. The size-only overload generates a version-seeded image and hands it to the
 * image overload, which does the padding and the error text. The CRC table is built once, on the
 * first firmwareCrc32 call.
 */
#include "sim/UpdateImage.h"

#include <QStringList>

namespace kq {
namespace {

// Entry n is the CRC remainder of the single byte n after eight reflected shift steps. This lets
// firmwareCrc32 consume a whole byte per table lookup.
std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Reads a base-10 number no greater than limit. On failure out is left untouched, so a caller may
// keep its own default.
bool parseNumber(const QString& text, unsigned limit, unsigned& out)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 10);
    if (!ok || v > limit)
        return false;
    out = v;
    return true;
}

} // namespace

QString FirmwareVersion::text() const
{
    // The minor always shows two digits, so {1,5,0} prints "1.05". The build appears only when it
    // is non-zero, so {2,10,7} prints "2.10.7".
    QString t = QStringLiteral("%1.%2").arg(majorVersion).arg(minorVersion, 2, 10, QLatin1Char('0'));
    if (build != 0)
        t += QLatin1Char('.') + QString::number(build);
    return t;
}

bool FirmwareVersion::parse(const QString& text, FirmwareVersion& out, QString* error)
{
    // Only the ends of the whole text are trimmed. Each part must still convert as a number on its
    // own.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    unsigned majorPart = 0;
    unsigned minorPart = 0;
    unsigned buildPart = 0;
    const bool ok = (parts.size() == 2 || parts.size() == 3) && parseNumber(parts[0], 255, majorPart) &&
                    parseNumber(parts[1], 255, minorPart) &&
                    (parts.size() == 2 || parseNumber(parts[2], 65535, buildPart));
    if (!ok) {
        if (error)
            *error = QStringLiteral("bad firmware version \"%1\": expected MAJOR.MINOR or "
                                    "MAJOR.MINOR.BUILD (major and minor 0-255, build 0-65535)")
                         .arg(text);
        return false;
    }
    // The limits checked above mean each narrowing cast keeps its value. out is only written once
    // the whole text has parsed.
    out = FirmwareVersion{std::uint8_t(majorPart), std::uint8_t(minorPart), std::uint16_t(buildPart)};
    return true;
}

std::uint32_t firmwareCrc32(const std::uint8_t* data, std::size_t size)
{
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    // The register starts at all ones and is inverted at the end. An empty input therefore returns
    // 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::array<std::uint8_t, kFirmwareTrailerSize> firmwareTrailer(const QByteArray& image,
                                                               const FirmwareVersion& version)
{
    const std::uint32_t crc =
        firmwareCrc32(reinterpret_cast<const std::uint8_t*>(image.constData()), std::size_t(image.size()));
    // Little-endian layout: a CRC of 0x11223344 is stored as 44 33 22 11. The build follows in the
    // same order, so build 0x0102 is stored as 02 01.
    return {std::uint8_t(crc),           std::uint8_t(crc >> 8),
            std::uint8_t(crc >> 16),     std::uint8_t(crc >> 24),
            version.majorVersion,        version.minorVersion,
            std::uint8_t(version.build), std::uint8_t(version.build >> 8)};
}

bool checkFirmwareTrailer(const std::uint8_t* image, std::size_t size, const std::uint8_t* trailer,
                          FirmwareVersion* version)
{
    // Reassembles the stored CRC from the trailer's first four bytes, least significant byte
    // first, the reverse of firmwareTrailer.
    const std::uint32_t stored = std::uint32_t(trailer[0]) | std::uint32_t(trailer[1]) << 8 |
                                 std::uint32_t(trailer[2]) << 16 | std::uint32_t(trailer[3]) << 24;
    if (stored != firmwareCrc32(image, size))
        return false;
    // The version is reported only when the CRC matches and the caller asked for it. A mismatch
    // leaves *version unchanged.
    if (version)
        *version = FirmwareVersion{trailer[4], trailer[5], std::uint16_t(trailer[6] | trailer[7] << 8)};
    return true;
}

bool buildUpdateFile(const FirmwareVersion& version, const QByteArray& image, QByteArray& out, QString* error)
{
    // An empty image or one over kMaxFirmwareImageSize is refused. The size is widened to 64 bits
    // before the comparison.
    if (image.isEmpty() || std::uint64_t(image.size()) > kMaxFirmwareImageSize) {
        if (error)
            *error = QStringLiteral("a firmware image holds 1 to %1 bytes, not %2")
                         .arg(kMaxFirmwareImageSize)
                         .arg(image.size());
        return false;
    }
    QByteArray padded = image;
    // Rounds up to whole blocks. With 512-byte blocks, a 1000-byte image needs 2 blocks, so 24
    // bytes of 0xFF are appended. An exact multiple gets no padding.
    const qsizetype blocks = (image.size() + kFirmwareBlockSize - 1) / kFirmwareBlockSize;
    padded.append(blocks * kFirmwareBlockSize - image.size(), char(0xFF));
    // The trailer is computed over the padded bytes, so the CRC covers the 0xFF fill as well as
    // the image.
    const auto trailer = firmwareTrailer(padded, version);
    padded.append(reinterpret_cast<const char*>(trailer.data()), qsizetype(trailer.size()));
    // out is only assigned on success; on every failure path it keeps whatever it held.
    out = padded;
    return true;
}

bool buildUpdateFile(const FirmwareVersion& version, std::uint32_t imageSize, QByteArray& out, QString* error)
{
    // The size must be non-zero, a whole number of blocks and within the maximum. That makes the
    // padding in the delegated call add nothing.
    if (imageSize == 0 || imageSize % kFirmwareBlockSize != 0 || imageSize > kMaxFirmwareImageSize) {
        if (error)
            *error = QStringLiteral("the image size must be a whole number of %1-byte blocks from %1 "
                                    "to %2 bytes, not %3")
                         .arg(kFirmwareBlockSize)
                         .arg(kMaxFirmwareImageSize)
                         .arg(imageSize);
        return false;
    }
    // The image starts with a NUL-terminated text naming the version. The generated bytes fill the
    // rest.
    QByteArray image = QStringLiteral("KQ3857V firmware %1").arg(version.text()).toLatin1();
    image.append('\0');
    // A fixed generator seeded by the version: two files of one version are byte-identical, and
    // two versions differ all through the image, as real builds do.
    std::uint32_t x = 0x9E3779B9u ^ (std::uint32_t(version.majorVersion) << 24 |
                                     std::uint32_t(version.minorVersion) << 16 | version.build);
    image.reserve(imageSize);
    // Each xorshift step (13, 17, 5) adds one byte, the state's low eight bits, until the image
    // reaches imageSize.
    while (std::uint32_t(image.size()) < imageSize) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image.append(char(x & 0xFF));
    }
    // Keeps exactly imageSize bytes even if the header text alone were longer than the requested
    // size.
    image.truncate(imageSize);
    // Padding, the trailer and any size error all come from the image overload.
    return buildUpdateFile(version, image, out, error);
}

} // namespace kq
