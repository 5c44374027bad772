#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kq {

/// How each part's serial is made and where it goes into the image.
struct SerialRule
{
    enum class Kind
    {
        None,    ///< no serial: every part gets the same image
        Counter, ///< start, start + step, start + 2 * step, ...
        List,    ///< the next unused line of a list file
    };
    /// How a value becomes bytes. Counter values are numbers; a list's lines are read as the
    /// format says (HexBytes: hex digit pairs, ':' '-' '.' and spaces between them ignored, e.g.
    /// a MAC address).
    enum class Format
    {
        BinaryLittleEndian,
        BinaryBigEndian,
        AsciiDecimal, ///< fixed width, zero padded
        AsciiHex,     ///< fixed width, zero padded, upper case
        Bcd,          ///< two decimal digits a byte, most significant first
        HexBytes,     ///< list files only
    };

    Kind kind = Kind::None;
    std::uint32_t address = 0; ///< first byte in the buffer
    int length = 4;            ///< 1 to 8 bytes
    Format format = Format::BinaryBigEndian;
    std::uint64_t start = 0;
    std::uint64_t step = 1;
    QString listFile;   ///< List: the file, relative to the project file's folder unless absolute
    int listColumn = 0; ///< List: the CSV column, from 0
    /// The store's sequence name; stations sharing it share the serials. Empty: the project's
    /// name.
    QString sequence;

    bool operator==(const SerialRule&) const = default;
};

QString serialFormatName(
    SerialRule::Format format); ///< "binary-le", "binary-be", "ascii-dec", "ascii-hex", "bcd", "hex-bytes"
std::optional<SerialRule::Format> serialFormatNamed(const QString& name);

/// Checks a rule on its own (length 1-8, a format the kind allows, step not 0, start fits the
/// length); error names what is wrong.
bool validateSerialRule(const SerialRule& rule, QString* error);

/// The counter's value for an index: start + index * step; nullopt (error set) when it overflows
/// 64 bits or no longer fits the rule's length and format.
std::optional<std::uint64_t> counterValue(const SerialRule& rule, std::uint64_t index, QString* error);
/// The bytes a counter value becomes; nullopt (error set) when it does not fit.
std::optional<QByteArray> encodeSerialValue(const SerialRule& rule, std::uint64_t value, QString* error);
/// The bytes a list line's text becomes; nullopt (error set) when it is not of the format or does
/// not fill exactly length bytes (an ASCII text shorter than length is zero padded on the left
/// for the decimal and hex formats).
std::optional<QByteArray> encodeSerialText(const SerialRule& rule, const QString& text, QString* error);

/// The chosen column of every non-empty line of a CSV list file (RFC 4180 quoting; a first line
/// that is not of the rule's format is taken as a header and skipped). nullopt with error (file
/// and line) when it cannot be read or a line lacks the column.
std::optional<QStringList> readSerialList(const QString& path, int column, const SerialRule& rule,
                                          QString* error);

} // namespace kq
