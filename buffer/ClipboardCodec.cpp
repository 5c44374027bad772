/*
 * Converts bytes to and from the two clipboard forms: a block with a little-endian length before
 * the bytes, and spaced upper-case hex text, which is read back through ByteFinder::parseHex.
 */
#include "buffer/ClipboardCodec.h"

#include "buffer/ByteFinder.h"

#include <QtEndian>

#include <cstring>

namespace kq::ClipboardCodec {

QByteArray encodeBinary(const QByteArray& bytes)
{
    QByteArray block(4 + bytes.size(), Qt::Uninitialized);
    qToLittleEndian(quint32(bytes.size()), block.data());
    std::memcpy(block.data() + 4, bytes.constData(), std::size_t(bytes.size()));
    return block;
}

std::optional<QByteArray> decodeBinary(const QByteArray& block)
{
    if (block.size() < 4)
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(block.constData());
    // The declared length is capped to the bytes present, so a truncated block yields what it
    // holds instead of failing.
    return block.mid(4, qsizetype(std::min<quint64>(length, quint64(block.size() - 4))));
}

QByteArray encodeHexText(const QByteArray& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes.isEmpty())
        return {};
    // Three characters per byte minus the missing final blank: two bytes give "AB CD", five
    // characters.
    QByteArray text(bytes.size() * 3 - 1, Qt::Uninitialized);
    char* out = text.data();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype last = bytes.size() - 1;
    for (qsizetype i = 0; i < last; ++i) {
        out[3 * i] = kDigits[in[i] >> 4];
        out[3 * i + 1] = kDigits[in[i] & 15];
        out[3 * i + 2] = ' ';
    }
    // The last pair is written outside the loop because no blank follows it.
    out[3 * last] = kDigits[in[last] >> 4];
    out[3 * last + 1] = kDigits[in[last] & 15];
    return text;
}

std::optional<QByteArray> decodeHexText(const QString& text)
{
    return ByteFinder::parseHex(text);
}

} // namespace kq::ClipboardCodec
