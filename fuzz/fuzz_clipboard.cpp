// Clipboard paste and Find patterns: ClipboardCodec's private binary form and hex text, the hex
// pattern of the Find dialog (ByteFinder::parseHex) and the search it drives (ByteFinder::find),
// checked against a plain scan that follows the documented rules.
//
// Input: one selector byte, then the block. The block is decoded as the binary form, read as a hex
// text (UTF-8 and Latin-1), and is the buffer searched; the selector picks the search's start,
// direction, wrap and a slice of the block as a second pattern.

#include "FuzzSupport.h"

#include "buffer/ByteFinder.h"
#include "buffer/ClipboardCodec.h"
#include "buffer/HexDigit.h"

#include <algorithm>
#include <cstring>
#include <optional>

using namespace kq;
using kq::fuzz::require;

namespace {

/// The longest pattern checked against the plain scan, which costs its length at every offset.
constexpr qsizetype kMaxScanPattern = 24;

bool matchesAt(const std::uint8_t* data, std::uint64_t size, const QByteArray& pattern, std::uint64_t at)
{
    const auto n = std::uint64_t(pattern.size());
    return at + n <= size && std::memcmp(data + at, pattern.constData(), n) == 0;
}

/// What find promises, one offset at a time.
std::optional<std::uint64_t> scan(const std::uint8_t* data, std::uint64_t size, const QByteArray& pattern,
                                  std::uint64_t from, bool forward, bool wrap)
{
    const auto n = std::uint64_t(pattern.size());
    if (n == 0 || n > size)
        return std::nullopt;
    from = std::min(from, size);
    const std::uint64_t lastStart = size - n;
    if (forward) {
        for (std::uint64_t p = from; p <= lastStart; ++p)
            if (matchesAt(data, size, pattern, p))
                return p;
        if (wrap)
            for (std::uint64_t p = 0; p < from && p <= lastStart; ++p)
                if (matchesAt(data, size, pattern, p))
                    return p;
        return std::nullopt;
    }
    for (std::uint64_t p = std::min(from, lastStart) + 1; p-- > 0;)
        if (matchesAt(data, size, pattern, p))
            return p;
    if (wrap)
        for (std::uint64_t p = lastStart; p > from; --p)
            if (matchesAt(data, size, pattern, p))
                return p;
    return std::nullopt;
}

void checkFind(const QByteArray& block, const QByteArray& pattern, std::uint64_t from, bool forward,
               bool wrap)
{
    if (pattern.size() > kMaxScanPattern)
        return;
    const auto* data = reinterpret_cast<const std::uint8_t*>(block.constData());
    const auto size = std::uint64_t(block.size());
    const auto hit = ByteFinder::find(data, size, pattern, from, forward, wrap);
    require(hit == scan(data, size, pattern, from, forward, wrap), "find differs from a plain scan");
    if (hit)
        require(matchesAt(data, size, pattern, *hit), "find reports a place that does not match");
}

/// A hex text that is taken gives bytes that write back to a text reading the same, and accounts for
/// every digit in it: two per byte, plus the 0 of each 0x prefix.
void checkHexText(const QString& text)
{
    const std::optional<QByteArray> bytes = ClipboardCodec::decodeHexText(text);
    require(bytes == ByteFinder::parseHex(text), "paste and Find read a hex text differently");
    if (!bytes)
        return;
    qsizetype digits = 0;
    qsizetype prefixes = 0;
    for (QChar c : text) {
        if (hexDigitValue(c) >= 0)
            ++digits;
        else if (c == QLatin1Char('x') || c == QLatin1Char('X'))
            ++prefixes;
        else
            require(c.isSpace() || c == QLatin1Char(','), "a hex text with another character was taken");
    }
    require(digits == 2 * bytes->size() + prefixes, "a hex text's digits do not account for its bytes");
    const QByteArray written = ClipboardCodec::encodeHexText(*bytes);
    require(ClipboardCodec::decodeHexText(QString::fromLatin1(written)) == bytes,
            "copied hex does not paste back");
    require(ClipboardCodec::decodeHexText(QString::fromLatin1(written).toLower()) == bytes,
            "lower-case hex does not paste back");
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
    const QByteArray block = fuzz::rawBytes(data + 1, size - 1);

    // The private form: cut to the bytes there, nothing without a whole length field.
    const std::optional<QByteArray> binary = ClipboardCodec::decodeBinary(block);
    require(binary.has_value() == (block.size() >= 4), "the binary form's length field is misread");
    if (binary) {
        const quint32 announced = quint32(std::uint8_t(block[0])) | quint32(std::uint8_t(block[1])) << 8 |
                                  quint32(std::uint8_t(block[2])) << 16 |
                                  quint32(std::uint8_t(block[3])) << 24;
        require(*binary == block.mid(4, qsizetype(std::min<quint64>(announced, quint64(block.size() - 4)))),
                "the binary form gives other bytes than it holds");
        require(ClipboardCodec::decodeBinary(ClipboardCodec::encodeBinary(*binary)) == binary,
                "a copied block does not paste back");
    }

    // Hex text as a UTF-8 clipboard text and as Latin-1 (every byte a character).
    checkHexText(QString::fromUtf8(block));
    checkHexText(QString::fromLatin1(block));
    require(ClipboardCodec::decodeHexText(QString::fromLatin1(ClipboardCodec::encodeHexText(block))) == block,
            "any bytes copied as hex do not paste back");

    // Searching the block: for the pasted hex pattern, and for a slice of the block itself.
    const std::uint64_t from = block.isEmpty() ? 0 : (std::uint64_t(selector) * 37) % (block.size() + 2);
    const bool forward = selector & 1;
    const bool wrap = selector & 2;
    if (const auto pattern = ByteFinder::parseHex(QString::fromLatin1(block)))
        checkFind(block, *pattern, from, forward, wrap);
    if (!block.isEmpty()) {
        const qsizetype start = qsizetype(selector) * block.size() / 256;
        const qsizetype length = 1 + (selector >> 4) % kMaxScanPattern;
        const QByteArray slice = block.mid(start, length);
        checkFind(block, slice, from, forward, wrap);
        checkFind(block, slice, from, !forward, !wrap);
    }
    return 0;
}
