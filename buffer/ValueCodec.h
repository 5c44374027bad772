#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace kq {

/// The number types the value inspector shows for the bytes at the caret.
enum class ValueType
{
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float32,
    Float64,
};

/// Why a typed value was refused.
enum class ValueError
{
    None,
    /// Not a number of the type (empty, stray characters, a fraction for an integer).
    Malformed,
    /// A number, but one the type cannot hold (-1 for an unsigned type, 300 for 8 bits, 1e39 for
    /// a 32-bit float): refused rather than cut or rounded to infinity.
    OutOfRange,
};

/// Conversions between the bytes of a buffer and the numbers they hold, in either byte order.
///
/// Integers read and write as decimal; a typed "0x" prefix reads the digits after it as hex (the
/// sign, if any, still comes first). Floats show the shortest text that reads back as the same
/// value; "inf", "-inf" and "nan" are numbers too.
namespace ValueCodec {

/// All types, in the order the inspector lists them.
inline constexpr ValueType kAllTypes[] = {
    ValueType::Int8,   ValueType::UInt8, ValueType::Int16,  ValueType::UInt16,  ValueType::Int32,
    ValueType::UInt32, ValueType::Int64, ValueType::UInt64, ValueType::Float32, ValueType::Float64};

/// Bytes the type takes: 1, 2, 4 or 8.
int byteCount(ValueType type);

/// The value of the first byteCount(type) of the available bytes at data; nothing when fewer are
/// available (the buffer ends before the value would).
std::optional<QString> format(ValueType type, const std::uint8_t* data, std::size_t available,
                              bool bigEndian);

/// The bytes that hold text as the type, byteCount(type) of them; nothing with error set when the
/// text is no such number.
std::optional<QByteArray> parse(ValueType type, const QString& text, bool bigEndian,
                                ValueError* error = nullptr);

/// The smallest and the largest value of the type as the inspector shows them ("-128", "127").
std::pair<QString, QString> limits(ValueType type);

} // namespace ValueCodec

} // namespace kq
