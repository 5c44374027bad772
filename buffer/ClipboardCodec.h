#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kq {

/// The two clipboard forms of buffer bytes: the private binary form for exact copies inside the
/// program, and a hex text ("01 02 FF") that other programs can use.
namespace ClipboardCodec {

/// The MIME type of the private form.
inline constexpr char kBinaryMimeType[] = "application/x-kq3857v-binarydata";

/// The private form: a 32-bit little-endian length, then the bytes.
QByteArray encodeBinary(const QByteArray& bytes);
/// The bytes of the private form; a length beyond the block is cut to the bytes there; nothing for
/// a block shorter than its length field.
std::optional<QByteArray> decodeBinary(const QByteArray& block);

/// Upper-case hex pairs separated by single blanks, as Latin-1 bytes ready for "text/plain".
QByteArray encodeHexText(const QByteArray& bytes);
/// The bytes of a hex text (see ByteFinder::parseHex); nothing when it is not one.
std::optional<QByteArray> decodeHexText(const QString& text);

} // namespace ClipboardCodec
} // namespace kq
