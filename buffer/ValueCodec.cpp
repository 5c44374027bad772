/*
 * Converts between typed values and their bytes for the value fields. format reads 1 to 8 bytes in
 * the chosen byte order and prints them as an integer or as shortest float text. parse turns
 * trimmed user text into the exact bytes to write, or reports a ValueError. limits gives each
 * type's range as text. Integers are parsed by hand, with an optional 0x prefix for hex. Floats
 * must first match a pattern and are then converted in the C locale. load and store are the
 * byte-order helpers shared by both directions.
 */
#include "buffer/ValueCodec.h"

#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kq::ValueCodec {
namespace {

bool isSigned(ValueType type)
{
    return type == ValueType::Int8 || type == ValueType::Int16 || type == ValueType::Int32 ||
           type == ValueType::Int64;
}

bool isFloat(ValueType type)
{
    return type == ValueType::Float32 || type == ValueType::Float64;
}

std::uint64_t load(const std::uint8_t* data, int count, bool bigEndian)
{
    std::uint64_t value = 0;
    // Bytes 12 34 give 0x3412 little-endian and 0x1234 big-endian.
    for (int i = 0; i < count; ++i)
        value = value << 8 | data[bigEndian ? i : count - 1 - i];
    return value;
}

QByteArray store(std::uint64_t value, int count, bool bigEndian)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[bigEndian ? count - 1 - i : i] = char(std::uint8_t(value >> (8 * i)));
    return bytes;
}

template <typename T> QString shortest(T value)
{
    char text[64];
    // to_chars with no format gives the shortest text that reads back to the same value; 64
    // characters is enough for a double.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return QString::fromLatin1(text, result.ptr - text);
}

std::optional<QByteArray> fail(ValueError* error, ValueError why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

std::optional<QByteArray> parseInteger(ValueType type, const QString& text, bool bigEndian, ValueError* error)
{
    qsizetype i = 0;
    bool negative = false;
    // A sign comes first and the optional 0x prefix after it, so "-0x10" is negative hex with
    // magnitude 16.
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    int base = 10;
    if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
        (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Nothing left after the sign and prefix, as in "", "-" or "0x", is malformed.
    if (i == text.size())
        return fail(error, ValueError::Malformed);
    // Digits past 64 bits still have to be digits: "99999999999999999999x" is malformed, not too large.
    std::uint64_t magnitude = 0;
    bool tooLarge = false;
    for (; i < text.size(); ++i) {
        // Only ASCII 0-9 count as decimal digits, so other Unicode digits are malformed; a-f in
        // either case are accepted only after 0x.
        const int digit =
            text[i].isDigit() && text[i].unicode() < 128 ? text[i].unicode() - '0'
            : base == 16 && text[i].toLower() >= QLatin1Char('a') && text[i].toLower() <= QLatin1Char('f')
                ? text[i].toLower().unicode() - 'a' + 10
                : -1;
        if (digit < 0)
            return fail(error, ValueError::Malformed);
        // The check runs before the multiply-add, so the magnitude never wraps. Once the value is
        // too large it stops growing, but the remaining characters are still checked.
        if (magnitude >
            (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(digit)) / std::uint64_t(base))
            tooLarge = true;
        else
            magnitude = magnitude * std::uint64_t(base) + std::uint64_t(digit);
    }
    const int count = byteCount(type);
    const int bits = 8 * count;
    // A 64-bit width is handled apart because shifting by 64 is undefined.
    const std::uint64_t unsignedMax = bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
    const std::uint64_t positiveMax = isSigned(type) ? unsignedMax >> 1 : unsignedMax;
    // The negative side allows one more: Int8 accepts "-128" but refuses "128". For unsigned types
    // negativeMax is 0, so "-0" is 0 and "-1" is out of range.
    const std::uint64_t negativeMax = isSigned(type) ? positiveMax + 1 : 0;
    if (tooLarge || magnitude > (negative ? negativeMax : positiveMax))
        return fail(error, ValueError::OutOfRange);
    // Two's complement negation: -128 becomes 0xFF...80, and store keeps its low byte 0x80.
    const std::uint64_t value = negative ? ~magnitude + 1 : magnitude;
    if (error)
        *error = ValueError::None;
    return store(value, count, bigEndian);
}

std::optional<QByteArray> parseFloat(ValueType type, const QString& text, bool bigEndian, ValueError* error)
{
    // The pattern accepts forms such as "1.", ".5", "-2e5", "inf", "infinity" and "nan" in any
    // case; hex floats, inner blanks and commas are malformed.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf|infinity|nan)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (!number.match(text).hasMatch())
        return fail(error, ValueError::Malformed);
    const QString lower = text.toLower();
    const bool negative = lower.startsWith(QLatin1Char('-'));
    double value;
    if (lower.endsWith(QLatin1String("nan"))) {
        // A NaN keeps the sign that was typed.
        value = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    } else if (lower.endsWith(QLatin1String("inf")) || lower.endsWith(QLatin1String("infinity"))) {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
        bool ok = false;
        // The C locale keeps the decimal point a '.' whatever the user's locale is.
        value = QLocale::c().toDouble(text, &ok);
        // A well-formed number that does not convert is one beyond the double's range.
        if (!ok || std::isinf(value))
            return fail(error, ValueError::OutOfRange);
    }
    if (error)
        *error = ValueError::None;
    if (type == ValueType::Float32) {
        // From halfway between the largest float and the next power of two on, a number rounds to
        // infinity: refused. Below it, it rounds to the largest float, as the shown limit does.
        constexpr double kFloatOverflow = 0x1.ffffffp+127;
        if (std::isfinite(value) && std::fabs(value) >= kFloatOverflow)
            return fail(error, ValueError::OutOfRange);
        // Infinities and NaN pass the check above and convert to float as they are; the float's
        // bits are copied out with memcpy.
        const float f = float(value);
        std::uint32_t raw;
        std::memcpy(&raw, &f, sizeof raw);
        return store(raw, 4, bigEndian);
    }
    std::uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    return store(raw, 8, bigEndian);
}

} // namespace

int byteCount(ValueType type)
{
    switch (type) {
    case ValueType::Int8:
    case ValueType::UInt8:
        return 1;
    case ValueType::Int16:
    case ValueType::UInt16:
        return 2;
    case ValueType::Int32:
    case ValueType::UInt32:
    case ValueType::Float32:
        return 4;
    case ValueType::Int64:
    case ValueType::UInt64:
    case ValueType::Float64:
        return 8;
    }
    // Only a value outside the listed enumerators reaches this line, and it is treated as one
    // byte.
    return 1;
}

std::optional<QString> format(ValueType type, const std::uint8_t* data, std::size_t available, bool bigEndian)
{
    const int count = byteCount(type);
    // Null data, or fewer available bytes than the type needs, gives no text.
    if (!data || available < std::size_t(count))
        return std::nullopt;
    const std::uint64_t raw = load(data, count, bigEndian);
    switch (type) {
    case ValueType::Float32: {
        const std::uint32_t bits = std::uint32_t(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return shortest(f);
    }
    case ValueType::Float64: {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return shortest(d);
    }
    default:
        break;
    }
    if (!isSigned(type))
        return QString::number(raw);
    // For Int16 big-endian bytes FF FE: raw is 0xFFFE, the shift is 48, and the result is -2.
    const int shift = 64 - 8 * count;
    // Sign extension: the top bit of the value moved to bit 63 and shifted back arithmetically.
    return QString::number(qint64(raw << shift) >> shift);
}

std::pair<QString, QString> limits(ValueType type)
{
    switch (type) {
    case ValueType::Float32:
        // Floats have no fixed integer limits, so the largest finite value and its negation are
        // printed in shortest form.
        return {shortest(-std::numeric_limits<float>::max()), shortest(std::numeric_limits<float>::max())};
    case ValueType::Float64:
        return {shortest(-std::numeric_limits<double>::max()), shortest(std::numeric_limits<double>::max())};
    default:
        break;
    }
    const int bits = 8 * byteCount(type);
    if (!isSigned(type))
        return {QStringLiteral("0"),
                QString::number(bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1)};
    // Signed ranges are -2^(bits-1) ... 2^(bits-1) - 1, for example -128 ... 127 for Int8.
    const qint64 max = qint64((std::uint64_t(1) << (bits - 1)) - 1);
    return {QString::number(-max - 1), QString::number(max)};
}

std::optional<QByteArray> parse(ValueType type, const QString& input, bool bigEndian, ValueError* error)
{
    // Only outer blanks are trimmed, so " 12 " parses but "1 2" is malformed.
    const QString text = input.trimmed();
    return isFloat(type) ? parseFloat(type, text, bigEndian, error)
                         : parseInteger(type, text, bigEndian, error);
}

} // namespace kq::ValueCodec
