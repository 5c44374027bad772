/*
 * Turns a serial rule into the bytes each part receives. A counter rule derives its value as start
 * + index * step and encodes that number. A list rule reads text values from a CSV file and
 * encodes each one as text. validateSerialRule checks a rule before use, and calls counterValue at
 * index 0 so a start that cannot fit is refused. readSerialList reads the file, splits it with
 * splitCsv, and proves every value encodes through encodeSerialText. Every helper reports faults
 * through fail, which fills the caller's optional error string.
 */
#include "production/SerialRule.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <array>
#include <cctype>
#include <limits>

namespace kq {

namespace {

struct FormatName
{
    SerialRule::Format format;
    const char* name;
};

// The table holds each Format once, so serialFormatName and serialFormatNamed are both linear
// scans of it.
constexpr std::array<FormatName, 6> kFormatNames{{
    {SerialRule::Format::BinaryLittleEndian, "binary-le"},
    {SerialRule::Format::BinaryBigEndian, "binary-be"},
    {SerialRule::Format::AsciiDecimal, "ascii-dec"},
    {SerialRule::Format::AsciiHex, "ascii-hex"},
    {SerialRule::Format::Bcd, "bcd"},
    {SerialRule::Format::HexBytes, "hex-bytes"},
}};

// Writes only when the caller passed an error pointer. Returning false lets bool functions end
// with return fail(...); functions returning optional call it and then return nullopt themselves.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

/// 10^n, or nullopt past 64 bits.
std::optional<std::uint64_t> powerOf(std::uint64_t base, int n)
{
    // Checks before each multiply that the product stays within 64 bits, e.g. powerOf(10, 20) is
    // nullopt because 10^20 exceeds about 1.8e19.
    std::uint64_t value = 1;
    for (int i = 0; i < n; ++i) {
        if (value > std::numeric_limits<std::uint64_t>::max() / base)
            return std::nullopt;
        value *= base;
    }
    return value;
}

/// The largest value length bytes of the format hold (counter formats only).
std::uint64_t maxValue(SerialRule::Format format, int length)
{
    constexpr std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
    switch (format) {
    case SerialRule::Format::BinaryLittleEndian:
    case SerialRule::Format::BinaryBigEndian:
        // Each byte holds 8 bits, so length 2 gives 0xFFFF (65535). Length 8 would shift by 64,
        // which is undefined, hence the all case.
        return length >= 8 ? all : (std::uint64_t(1) << (8 * length)) - 1;
    case SerialRule::Format::AsciiDecimal:
        // One digit per byte: length 3 gives 10^3 - 1 = 999.
        return powerOf(10, length).value_or(0) - 1; // 8 digits at most: always fits
    case SerialRule::Format::AsciiHex:
        // Each ASCII hex character carries 4 bits: length 4 gives 0xFFFF.
        return length >= 16 ? all : (std::uint64_t(1) << (4 * length)) - 1;
    case SerialRule::Format::Bcd:
        // Two digits per byte: length 4 gives 10^8 - 1 = 99999999.
        return powerOf(10, 2 * length).value_or(0) - 1; // 16 digits at most
    // HexBytes has no numeric range, so max is 0 and counterValue refuses any value above 0 for
    // it.
    case SerialRule::Format::HexBytes:
        break;
    }
    return 0;
}

// Every encoder and counterValue start here, so the shifts and powers in maxValue only see lengths
// 1 to 8.
bool lengthOk(int length, QString* error)
{
    if (length < 1 || length > 8)
        return fail(error, QStringLiteral("the serial's length must be 1 to 8 bytes, not %1").arg(length));
    return true;
}

QByteArray binaryBytes(std::uint64_t value, int length, bool bigEndian)
{
    // Takes the low byte of value on each pass and drops bits above length bytes, so callers check
    // the range first. For 0x1234 with length 3, big-endian gives 00 12 34 and little-endian gives
    // 34 12 00.
    QByteArray out(length, '\0');
    for (int i = 0; i < length; ++i) {
        const int at = bigEndian ? length - 1 - i : i;
        out[at] = char(value & 0xFF);
        value >>= 8;
    }
    return out;
}

/// The digits of text in base (10 or 16), zero padded on the left to width; nullopt (error set)
/// for other characters or too many digits.
std::optional<QByteArray> paddedDigits(const QString& text, int width, int base, QString* error)
{
    // The text is checked as digits, not as a number, so leading zeros survive and width is
    // bounded only by the rule's length.
    if (text.isEmpty()) {
        fail(error, QStringLiteral("the serial text is empty"));
        return std::nullopt;
    }
    QByteArray digits;
    for (const QChar c : text) {
        // Decimal accepts only ASCII 0-9. Hex accepts ASCII digits and A-F in either case,
        // compared after toUpper.
        const bool ok = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                   : (c.isDigit() && c.unicode() < 128) ||
                                         (c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F'));
        if (!ok) {
            fail(error,
                 QStringLiteral("\"%1\" is not a %2 number")
                     .arg(text, base == 10 ? QStringLiteral("decimal") : QStringLiteral("hexadecimal")));
            return std::nullopt;
        }
        // Stored upper case so list text matches the upper-case output encodeSerialValue gives for
        // AsciiHex.
        digits.append(char(c.toUpper().unicode()));
    }
    if (digits.size() > width) {
        fail(error, QStringLiteral("\"%1\" has %2 digits, more than the serial's %3")
                        .arg(text)
                        .arg(digits.size())
                        .arg(width));
        return std::nullopt;
    }
    // For example, "42" with width 4 becomes "0042".
    return QByteArray(width - digits.size(), '0') + digits;
}

// A 0x prefix, in either case, selects base 16 and anything else is decimal. A leading '+' is
// refused after parsing.
std::optional<std::uint64_t> parseNumber(const QString& text, QString* error)
{
    bool ok = false;
    const QString t = text.trimmed();
    const std::uint64_t value = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                    ? t.mid(2).toULongLong(&ok, 16)
                                    : t.toULongLong(&ok, 10);
    if (!ok || t.startsWith(QLatin1Char('+'))) {
        fail(error, QStringLiteral("\"%1\" is not a number that fits 64 bits").arg(text));
        return std::nullopt;
    }
    return value;
}

/// One CSV record with the line it starts on.
struct CsvRecord
{
    QStringList fields;
    int line = 0;
    // True only for a line whose single field is unquoted whitespace, so readSerialList skips it.
    // A line holding just "" counts as a value.
    bool blank = false;
};

/// Splits text into records (RFC 4180: quoted fields may hold commas, doubled quotes and line
/// ends). false with error naming the line for a quote that never closes or text after one.
bool splitCsv(const QString& text, std::vector<CsvRecord>& out, QString* error)
{
    // Counts physical lines, including newlines inside quoted fields, so each record and error
    // names the line in the file.
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        CsvRecord record;
        record.line = line;
        QString field;
        bool quotedField = false;
        for (;;) {
            // A quote opens a quoted field only at the start of a field. A quote later in an
            // unquoted field is kept as text.
            if (i < n && text[i] == QLatin1Char('"') && field.isEmpty() && !quotedField) {
                quotedField = true;
                ++i;
                for (;;) {
                    if (i >= n)
                        return fail(
                            error,
                            QStringLiteral("line %1: a quoted field is never closed").arg(record.line));
                    const QChar c = text[i++];
                    if (c == QLatin1Char('"')) {
                        // A doubled quote inside quotes yields one quote: "a""b" gives a"b.
                        if (i < n && text[i] == QLatin1Char('"')) {
                            field.append(QLatin1Char('"'));
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == QLatin1Char('\n'))
                        ++line;
                    field.append(c);
                }
                // After the closing quote only a comma, a line end or the end of text may follow,
                // so "ab"x is refused.
                if (i < n && text[i] != QLatin1Char(',') && text[i] != QLatin1Char('\n') &&
                    text[i] != QLatin1Char('\r'))
                    return fail(error, QStringLiteral("line %1: text follows a quoted field").arg(line));
                // Loops back so the comma or line end after the quote is handled by the branches
                // below.
                continue;
            }
            // CRLF, lone CR and lone LF each end one record, and CRLF counts as one line. Text
            // ending in a line end yields no extra empty record, because the outer loop stops at
            // n.
            if (i >= n || text[i] == QLatin1Char('\n') || text[i] == QLatin1Char('\r')) {
                record.fields.append(field);
                if (i < n && text[i] == QLatin1Char('\r'))
                    ++i;
                if (i < n && text[i] == QLatin1Char('\n'))
                    ++i;
                ++line;
                break;
            }
            // Resets quotedField so the next field may itself be quoted.
            if (text[i] == QLatin1Char(',')) {
                record.fields.append(field);
                field.clear();
                quotedField = false;
                ++i;
                continue;
            }
            field.append(text[i++]);
        }
        record.blank = record.fields.size() == 1 && record.fields.first().trimmed().isEmpty() && !quotedField;
        out.push_back(std::move(record));
    }
    return true;
}

} // namespace

// Returns an empty string for a value that is not in the table.
QString serialFormatName(SerialRule::Format format)
{
    for (const FormatName& f : kFormatNames)
        if (f.format == format)
            return QString::fromLatin1(f.name);
    return {};
}

// The match is exact and case-sensitive, so "BCD" gives nullopt.
std::optional<SerialRule::Format> serialFormatNamed(const QString& name)
{
    for (const FormatName& f : kFormatNames)
        if (name == QLatin1String(f.name))
            return f.format;
    return std::nullopt;
}

bool validateSerialRule(const SerialRule& rule, QString* error)
{
    // A None rule is valid whatever its other fields hold.
    if (rule.kind == SerialRule::Kind::None)
        return true;
    if (!lengthOk(rule.length, error))
        return false;
    // The sum is done in 64 bits so it cannot wrap. Address 0xFFFFFFFC with length 4 ends exactly
    // at 2^32 and passes; 0xFFFFFFFE with length 4 is refused.
    if (std::uint64_t(rule.address) + std::uint64_t(rule.length) > 0x100000000ull)
        return fail(
            error,
            QStringLiteral("the serial at 0x%1 runs past the 32-bit address space").arg(rule.address, 0, 16));
    if (rule.kind == SerialRule::Kind::Counter) {
        if (rule.format == SerialRule::Format::HexBytes)
            return fail(error, QStringLiteral("the format hex-bytes is for list files only"));
        if (rule.step == 0)
            return fail(error, QStringLiteral("the serial's step must not be 0"));
        // Index 0 yields start, so this checks that start fits the length and format, e.g. start
        // 300 is refused for 1-byte binary (largest 255).
        return counterValue(rule, 0, error).has_value();
    }
    // List rules only need a named file and a column here; the file itself is read by
    // readSerialList.
    if (rule.listFile.trimmed().isEmpty())
        return fail(error, QStringLiteral("the serial list names no file"));
    if (rule.listColumn < 0)
        return fail(
            error, QStringLiteral("the serial list's column must be 0 or more, not %1").arg(rule.listColumn));
    return true;
}

std::optional<std::uint64_t> counterValue(const SerialRule& rule, std::uint64_t index, QString* error)
{
    constexpr std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
    if (!lengthOk(rule.length, error))
        return std::nullopt;
    // Equivalent to start + index * step <= 2^64 - 1, tested without overflowing. With start 0,
    // step 2^32 and index 2^32, (2^64 - 1) / 2^32 is just under 2^32, so it is refused.
    if (rule.step != 0 && index > (all - rule.start) / rule.step) {
        fail(error, QStringLiteral("serial %1 + %2 x %3 is beyond 64 bits")
                        .arg(rule.start)
                        .arg(index)
                        .arg(rule.step));
        return std::nullopt;
    }
    // With step 0, which only validateSerialRule forbids, every index yields start.
    const std::uint64_t value = rule.start + index * rule.step;
    // The value must also fit the format, e.g. ascii-dec with length 2 refuses 100.
    const std::uint64_t max = maxValue(rule.format, rule.length);
    if (value > max) {
        fail(error, QStringLiteral("serial %1 does not fit %2 bytes of %3 (largest %4)")
                        .arg(value)
                        .arg(rule.length)
                        .arg(serialFormatName(rule.format))
                        .arg(max));
        return std::nullopt;
    }
    return value;
}

std::optional<QByteArray> encodeSerialValue(const SerialRule& rule, std::uint64_t value, QString* error)
{
    if (!lengthOk(rule.length, error))
        return std::nullopt;
    if (rule.format == SerialRule::Format::HexBytes) {
        fail(error, QStringLiteral("the format hex-bytes is for list files only"));
        return std::nullopt;
    }
    // Checked first, so the encoders below never drop digits or bytes.
    if (value > maxValue(rule.format, rule.length)) {
        fail(error, QStringLiteral("serial %1 does not fit %2 bytes of %3")
                        .arg(value)
                        .arg(rule.length)
                        .arg(serialFormatName(rule.format)));
        return std::nullopt;
    }
    switch (rule.format) {
    case SerialRule::Format::BinaryLittleEndian:
        return binaryBytes(value, rule.length, false);
    case SerialRule::Format::BinaryBigEndian:
        return binaryBytes(value, rule.length, true);
    case SerialRule::Format::AsciiDecimal:
        // Pads only, since the value already fits: 42 with length 4 gives "0042".
        return QString::number(value).rightJustified(rule.length, QLatin1Char('0')).toLatin1();
    case SerialRule::Format::AsciiHex:
        // 255 with length 4 gives "00FF".
        return QString::number(value, 16).toUpper().rightJustified(rule.length, QLatin1Char('0')).toLatin1();
    case SerialRule::Format::Bcd: {
        QByteArray out(rule.length, '\0');
        // Fills from the last byte, low digit in the low nibble: 1234 with length 3 gives 00 12
        // 34.
        for (int i = rule.length - 1; i >= 0; --i) {
            const int low = int(value % 10);
            value /= 10;
            const int high = int(value % 10);
            value /= 10;
            out[i] = char((high << 4) | low);
        }
        return out;
    }
    case SerialRule::Format::HexBytes:
        break;
    }
    return std::nullopt;
}

// Binary formats parse the text as a number. ASCII and BCD formats keep it as digits, so they
// check the digit count against the length rather than a numeric range.
std::optional<QByteArray> encodeSerialText(const SerialRule& rule, const QString& text, QString* error)
{
    if (!lengthOk(rule.length, error))
        return std::nullopt;
    const QString t = text.trimmed();
    switch (rule.format) {
    case SerialRule::Format::BinaryLittleEndian:
    case SerialRule::Format::BinaryBigEndian: {
        const std::optional<std::uint64_t> value = parseNumber(t, error);
        if (!value)
            return std::nullopt;
        return encodeSerialValue(rule, *value, error);
    }
    case SerialRule::Format::AsciiDecimal:
        return paddedDigits(t, rule.length, 10, error);
    case SerialRule::Format::AsciiHex:
        return paddedDigits(t, rule.length, 16, error);
    case SerialRule::Format::Bcd: {
        // BCD needs 2 * length digits: "1234" with length 3 pads to "001234" and becomes 00 12 34.
        const std::optional<QByteArray> digits = paddedDigits(t, 2 * rule.length, 10, error);
        if (!digits)
            return std::nullopt;
        QByteArray out(rule.length, '\0');
        for (int i = 0; i < rule.length; ++i)
            out[i] = char(((digits->at(2 * i) - '0') << 4) | (digits->at(2 * i + 1) - '0'));
        return out;
    }
    case SerialRule::Format::HexBytes: {
        // Separators are dropped, so "AA:BB-CC.DD EE FF" yields six bytes.
        QString hex;
        for (const QChar c : t) {
            if (c == QLatin1Char(':') || c == QLatin1Char('-') || c == QLatin1Char('.') ||
                c == QLatin1Char(' '))
                continue;
            hex.append(c);
        }
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        // Validity is checked on the digits themselves: they must be non-empty, an even count, and
        // all ASCII hex digits.
        bool valid = !hex.isEmpty() && hex.size() % 2 == 0;
        for (const QChar c : hex)
            valid = valid && c.unicode() < 128 && std::isxdigit(int(c.unicode()));
        if (!valid) {
            fail(error, QStringLiteral("\"%1\" is not hex bytes").arg(text));
            return std::nullopt;
        }
        // Unlike the ASCII formats, hex bytes are never padded and must give exactly length bytes.
        if (bytes.size() != rule.length) {
            fail(error, QStringLiteral("\"%1\" is %2 bytes, not the serial's %3")
                            .arg(text)
                            .arg(bytes.size())
                            .arg(rule.length));
            return std::nullopt;
        }
        return bytes;
    }
    }
    return std::nullopt;
}

std::optional<QStringList> readSerialList(const QString& path, int column, const SerialRule& rule,
                                          QString* error)
{
    // Line-level messages name only the file name; open and read failures give the full path.
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read the serial list %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    QString text = QString::fromUtf8(file.readAll());
    if (file.error() != QFileDevice::NoError) {
        fail(error, QStringLiteral("cannot read the serial list %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // Drops a UTF-8 byte order mark so the first field does not begin with it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (column < 0) {
        fail(error, QStringLiteral("%1: the column must be 0 or more, not %2").arg(name).arg(column));
        return std::nullopt;
    }
    std::vector<CsvRecord> records;
    QString why;
    if (!splitCsv(text, records, &why)) {
        fail(error, QStringLiteral("%1 %2").arg(name, why));
        return std::nullopt;
    }
    QStringList values;
    QHash<QString, int> seen;
    // Only the first non-blank record may be a header. It is skipped when it lacks the column or
    // its value does not encode; a first line that encodes is kept as a serial.
    bool first = true;
    for (const CsvRecord& record : records) {
        if (record.blank)
            continue;
        const bool header = first;
        first = false;
        if (column >= record.fields.size()) {
            if (header)
                continue; // a header line of fewer columns
            fail(error, QStringLiteral("%1 line %2: no column %3 (the line has %4)")
                            .arg(name)
                            .arg(record.line)
                            .arg(column)
                            .arg(record.fields.size()));
            return std::nullopt;
        }
        const QString value = record.fields.at(column).trimmed();
        // The encoded bytes are discarded; encoding here only proves the value is usable, and the
        // trimmed text is returned.
        if (!encodeSerialText(rule, value, &why)) {
            if (header)
                continue; // a header naming the columns
            fail(error, QStringLiteral("%1 line %2: %3").arg(name).arg(record.line).arg(why));
            return std::nullopt;
        }
        // Duplicates are found by trimmed text, so for ascii-dec "42" and "0042" both pass
        // although they encode to the same bytes.
        if (const auto it = seen.constFind(value); it != seen.constEnd()) {
            fail(error, QStringLiteral("%1 line %2: \"%3\" is on line %4 already")
                            .arg(name)
                            .arg(record.line)
                            .arg(value)
                            .arg(*it));
            return std::nullopt;
        }
        seen.insert(value, record.line);
        values.append(value);
    }
    // A file holding only blank lines, or only a header, is refused.
    if (values.isEmpty()) {
        fail(error, QStringLiteral("%1: the serial list holds no serial").arg(name));
        return std::nullopt;
    }
    return values;
}

} // namespace kq
