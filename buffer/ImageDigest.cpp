#include "buffer/ImageDigest.h"

#include "buffer/BufferChecksum.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>

namespace kq {
namespace {

// Slice-by-8: table k gives the CRC of a byte followed by k zero bytes, so eight bytes are taken
// in one step of eight independent look-ups.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

inline std::uint32_t load32(const std::uint8_t* p)
{
    // Byte by byte, so the order holds on any host; compilers make one load of it.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

constexpr std::size_t kBlock = std::size_t(1) << 20;

} // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous)
{
    const CrcTables& t = kCrcTables;
    std::uint32_t crc = ~previous;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint32_t one = load32(data + i) ^ crc;
        const std::uint32_t two = load32(data + i + 4);
        crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    for (; i < size; ++i)
        crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF];
    return ~crc;
}

QString ImageDigest::text() const
{
    return QStringLiteral("sum32: 0x%1\ncrc32: 0x%2\nsha256: %3")
        .arg(QString::number(sum32, 16).toUpper().rightJustified(8, QLatin1Char('0')),
             QString::number(crc32, 16).toUpper().rightJustified(8, QLatin1Char('0')),
             QString::fromLatin1(sha256.toHex()));
}

void ImageDigester::add(const std::uint8_t* data, std::size_t size)
{
    m_sum += byteSum(data, size);
    m_crc = crc32(data, size, m_crc);
    m_sha.addData(QByteArrayView(data, qsizetype(size)));
}

ImageDigest ImageDigester::result() const
{
    ImageDigest d;
    d.sum32 = std::uint32_t(m_sum);
    d.crc32 = m_crc;
    d.sha256 = m_sha.resultView().toByteArray();
    return d;
}

std::optional<ImageDigest> digestBytes(const std::uint8_t* data, std::size_t size, const DigestProgress& progress)
{
    ImageDigester digester;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kBlock, size - done);
        digester.add(data + done, n);
        done += n;
        if (progress && !progress(done, size))
            return std::nullopt;
    }
    return digester.result();
}

} // namespace kq
