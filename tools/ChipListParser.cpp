/*
 * Turns the text chip list into ChipRecord values and checks every line. parse() resets all state,
 * splits the text into lines, cuts '#' comments and skips blank lines, then sends each line to
 * parseProfileLine (a named set of 16 hex bytes kept in m_profiles) or parseChipLine (ten '|'
 * columns). A chip line copies its bytes from a profile found by name, so a profile must come
 * before its first use. Field faults of a line are gathered first; only a line with none goes on
 * to checkRecord's family rules and the duplicate check before it joins m_records. Every fault
 * passes through addError, which prefixes file and line number.
 */
#include "tools/ChipListParser.h"

#include "catalogue/ChipCatalogue.h"

#include <QRegularExpression>

namespace kq {
namespace {

// Splitting on nine '|' gives these ten columns; any other count rejects the whole line.
constexpr int kColumns = 10;
constexpr int kMaxManufacturerChars = 31;
constexpr int kMaxNameChars = 31;
// 2^24 bytes, the most three address bytes reach: a capacity of exactly 0x1000000 still takes 3
// address bytes, 0x2000000 needs 4.
constexpr std::uint32_t kThreeByteLimit = 16u * 1024 * 1024;
// The OTP pass moves the whole area in one block, but the frame can only announce 2048 bytes.
constexpr std::uint32_t kMaxOtpSize = 2048;
// OTP is handled in 256-byte registers; this is also the default register step when dword is 0.
constexpr std::uint32_t kOtpRegisterSize = 256;

// Indices into paramBytes of an SPI flash profile.
constexpr int kSpiOtpProgram = 6;
constexpr int kSpiOtpRead = 7;
constexpr int kSpiOtpMethod = 8;
constexpr int kSpiOtpEnter = 9;
constexpr int kSpiOtpExit = 10;
constexpr int kSpiEnter4Byte = 11;
constexpr int kSpiProgramMethod = 14;
constexpr int kSpiFlags = 15;
// Values of profile byte 8; checkSpiFlash also accepts 1, and only mode access (2) needs enter and
// exit commands.
constexpr std::uint8_t kOtpNone = 0, kOtpMode = 2; // 1: security-register commands
// Only bits 0 and 1 of byte 15 may be set; any higher bit rejects the record.
constexpr std::uint8_t kKnownSpiFlags = 0x03;

// Decimal, 0x-prefixed hex, or decimal with K (KiB) or M (MiB), as long as it fits 32 bits.
bool parseNumber(QString text, std::uint32_t& out)
{
    std::uint64_t multiplier = 1;
    int base = 10;
    // The hex prefix and the K/M suffix exclude each other, so "0x10K" is read as hex and fails on
    // 'K'; only capital K and M count, so "4k" fails.
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) {
        base = 16;
        text = text.mid(2);
    } else if (text.endsWith(QLatin1Char('K'))) {
        multiplier = 1024;
        text.chop(1);
    } else if (text.endsWith(QLatin1Char('M'))) {
        multiplier = 1024 * 1024;
        text.chop(1);
    }
    // Empty text ("0x", "K") fails; at most 10 digits keep the 64-bit value far from overflow even
    // after the M multiplier (16^10 × 2^20 = 2^60).
    if (text.isEmpty() || text.size() > 10)
        return false;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        // Hex letters of either case become 10 to 15; signs, spaces and any other character give
        // -1 and reject the number.
        const int digit = c.isDigit() ? c.digitValue()
                          : (base == 16 && c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                              ? c.toLower().unicode() - 'a' + 10
                              : -1;
        if (digit < 0 || digit >= base)
            return false;
        value = value * std::uint64_t(base) + std::uint64_t(digit);
    }
    // The multiplier applies after the digits: "4M" is 4 × 1048576 = 4194304, while "4096M" is
    // 2^32 and fails the check below.
    value *= multiplier;
    if (value > 0xFFFFFFFFull)
        return false;
    out = std::uint32_t(value);
    return true;
}

// A number, or "H:L" for two bytes packed as (H << 8) | L.
bool parseWord(const QString& text, std::uint32_t& out)
{
    // "1:2" becomes (1 << 8) | 2 = 258; each half goes through parseNumber and must end up at most
    // 0xFF, and a second ':' fails.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() == 1)
        return parseNumber(text, out);
    std::uint32_t high = 0, low = 0;
    if (parts.size() != 2 || !parseNumber(parts[0], high) || !parseNumber(parts[1], low) || high > 0xFF ||
        low > 0xFF)
        return false;
    out = high << 8 | low;
    return true;
}

bool parseHexByte(const QString& text, std::uint8_t& out)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    // The length check rejects "F" or "0FF"; with exactly two hex digits the value always fits a
    // byte.
    if (text.size() != 2 || !ok)
        return false;
    out = std::uint8_t(value);
    return true;
}

QString hex(std::uint32_t value)
{
    // Used in messages: 255 becomes "0xFF".
    return QLatin1String("0x") + QString::number(value, 16).toUpper();
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Returns the first rule the SPI record breaks, or an empty string when it keeps them all.
QString checkSpiFlash(const ChipRecord& r)
{
    const auto& b = r.paramBytes;
    // The id column "-" leaves the ID unset, so such a chip is refused here.
    if (r.manufacturerId == 0)
        return QStringLiteral("an SPI FLASH needs its JEDEC ID: detection finds chips by it");
    if (r.paramWord != 3 && r.paramWord != 4)
        return QStringLiteral("word (address bytes) must be 3 or 4, not %1").arg(r.paramWord);
    // A 32 MiB chip needs word 4 and a 16 MiB chip word 3; the other width is refused either way.
    const std::uint32_t wantedWidth = r.capacity > kThreeByteLimit ? 4 : 3;
    if (r.paramWord != wantedWidth)
        return QStringLiteral("a capacity of %1 bytes needs %2 address bytes, not %3")
            .arg(r.capacity)
            .arg(wantedWidth)
            .arg(r.paramWord);
    // Word already equals the width the capacity needs, so this rejects a chip of 16 MiB or less
    // whose profile has an enter-4-byte command.
    if (b[kSpiEnter4Byte] != 0 && r.paramWord != 4)
        return QStringLiteral("the profile enters 4-byte address mode, but word is %1").arg(r.paramWord);
    if (b[kSpiProgramMethod] > 2)
        return QStringLiteral("program method (byte 14) %1 is unknown").arg(b[kSpiProgramMethod]);
    if ((b[kSpiFlags] & ~kKnownSpiFlags) != 0)
        return QStringLiteral("flags (byte 15) %1 hold unknown bits").arg(hex(b[kSpiFlags]));

    const std::uint8_t method = b[kSpiOtpMethod];
    if (method > kOtpMode)
        return QStringLiteral("OTP access method (byte 8) %1 is unknown").arg(method);
    // Without an OTP area, address, register step and access method must all be zero.
    if (r.otpSize == 0) {
        if (r.otpAddress != 0 || r.paramDword != 0)
            return QStringLiteral(
                "OTP fields inconsistent: no OTP area, yet an OTP address or register step");
        if (method != kOtpNone)
            return QStringLiteral(
                "OTP fields inconsistent: the profile has an OTP access method but the chip "
                "has no OTP area; use a profile without one");
        return {};
    }
    if (method == kOtpNone)
        return QStringLiteral("OTP fields inconsistent: an OTP area needs a profile with an OTP access "
                              "method (byte 8)");
    if (b[kSpiOtpProgram] == 0 || b[kSpiOtpRead] == 0)
        return QStringLiteral("OTP fields inconsistent: the profile lacks the OTP program or read command");
    if (method == kOtpMode && (b[kSpiOtpEnter] == 0 || b[kSpiOtpExit] == 0))
        return QStringLiteral("OTP fields inconsistent: mode access needs enter and exit commands");
    if (r.otpSize > kMaxOtpSize)
        return QStringLiteral("OTP area of %1 bytes is larger than %2").arg(r.otpSize).arg(kMaxOtpSize);
    // The step between registers is 0 (packed at 256) or a multiple of 256, such as 0x1000.
    if (r.paramDword != 0 && (r.paramDword < kOtpRegisterSize || r.paramDword % kOtpRegisterSize != 0))
        return QStringLiteral("OTP fields inconsistent: register step %1 must be 0 or a multiple of 256")
            .arg(hex(r.paramDword));
    // Example: size 768, step 0x1000, address 0x1000 gives lastRegister 767 / 256 = 2 and an end
    // of 0x1000 + 2 × 0x1000 + 256 = 0x3100; the sum is taken in 64 bits so it cannot wrap.
    const std::uint64_t step = r.paramDword != 0 ? r.paramDword : kOtpRegisterSize;
    const std::uint64_t lastRegister = (std::uint64_t(r.otpSize) - 1) / kOtpRegisterSize;
    if (std::uint64_t(r.otpAddress) + lastRegister * step + kOtpRegisterSize > 0x100000000ull)
        return QStringLiteral("OTP fields inconsistent: the OTP area runs past the 32-bit address space");
    return {};
}

QString checkEeprom24(const ChipRecord& r)
{
    // Word comes from "BITS:BYTES" in parseWord: the high byte holds device-address bits, the low
    // byte address bytes.
    const std::uint32_t addressBytes = r.paramWord & 0xFF;
    const std::uint32_t deviceBits = r.paramWord >> 8;
    if (addressBytes < 1 || addressBytes > 2 || deviceBits > 3)
        return QStringLiteral("word must be BITS:BYTES with 0 to 3 device-address bits and 1 or 2 address "
                              "bytes");
    // Word 3:1 gives 8 + 3 = 11 address bits, 2048 bytes, so a capacity of 4096 fails.
    if (std::uint64_t(r.capacity) > (std::uint64_t(1) << (8 * addressBytes + deviceBits)))
        return QStringLiteral("a capacity of %1 bytes needs more address bits than word %2:%3 gives")
            .arg(r.capacity)
            .arg(deviceBits)
            .arg(addressBytes);
    // Byte 0 of the profile must be even and non-zero.
    if (r.paramBytes[0] == 0 || (r.paramBytes[0] & 0x01) != 0)
        return QStringLiteral("the profile's device address (byte 0) must be an even, non-zero byte");
    if (r.paramBytes[1] > 2)
        return QStringLiteral("the profile's bus speed (byte 1) must be 0, 1 or 2");
    if (r.paramDword == 0)
        return QStringLiteral("dword (write cycle time in microseconds) must not be 0");
    return {};
}

QString checkEeprom25(const ChipRecord& r)
{
    const std::uint32_t addressBytes = r.paramWord & 0xFF;
    // Word is "A8:BYTES"; A8 1 adds one address bit in the instruction and is allowed only with
    // one address byte, reaching 2^9 = 512 bytes.
    const std::uint32_t a8InInstruction = r.paramWord >> 8;
    if (addressBytes < 1 || addressBytes > 3 || a8InInstruction > 1 ||
        (a8InInstruction == 1 && addressBytes != 1))
        return QStringLiteral("word must be A8:BYTES with 1 to 3 address bytes, and A8 1 only with 1 address "
                              "byte");
    if (std::uint64_t(r.capacity) > (std::uint64_t(1) << (8 * addressBytes + a8InInstruction)))
        return QStringLiteral("a capacity of %1 bytes needs more address bits than word %2:%3 gives")
            .arg(r.capacity)
            .arg(a8InInstruction)
            .arg(addressBytes);
    // Profile bytes 0 to 4 are commands and each must be non-zero.
    for (int i = 0; i < 5; ++i) {
        if (r.paramBytes[std::size_t(i)] == 0)
            return QStringLiteral("the profile lacks the command in byte %1").arg(i);
    }
    if (r.paramDword == 0)
        return QStringLiteral("dword (write cycle time in microseconds) must not be 0");
    return {};
}

QString checkEeprom93(const ChipRecord& r)
{
    if (r.paramWord != 8 && r.paramWord != 16)
        return QStringLiteral("word (organisation) must be 8 or 16, not %1").arg(r.paramWord);
    if (r.paramDword < 6 || r.paramDword > 12)
        return QStringLiteral("dword (address bits) must be between 6 and 12, not %1").arg(r.paramDword);
    // Example: capacity 256 bytes at organisation 16 is 128 words, so dword must be at least 7;
    // the product is taken in 64 bits so a large capacity cannot overflow.
    const std::uint64_t words = std::uint64_t(r.capacity) * 8 / r.paramWord;
    if (words > (std::uint64_t(1) << r.paramDword))
        return QStringLiteral("%1 words of %2 bits need more than %3 address bits")
            .arg(words)
            .arg(r.paramWord)
            .arg(r.paramDword);
    if (r.paramBytes[0] == 0)
        return QStringLiteral("the profile's write cycle time (byte 0, milliseconds) must not be 0");
    return {};
}

QString checkHoppingCode(const ChipRecord& r)
{
    // The encoder family has this one fixed geometry; any other value is refused.
    if (r.capacity != 24 || r.pageSize != 24 || r.paramWord != 12)
        return QStringLiteral("an encoder has capacity 24, page 24 and word 12 (configuration words)");
    if (r.paramDword == 0)
        return QStringLiteral("dword (word programming time in milliseconds) must not be 0");
    return {};
}

} // namespace

bool ChipListParser::parse(const QString& text, const QString& fileName)
{
    // All state is reset, so one parser can read several lists.
    m_fileName = fileName;
    m_profiles.clear();
    // "-" stands for all-zero bytes; parseProfileLine refuses the name, so it can never be
    // redefined.
    m_profiles[QStringLiteral("-")] = ParamBytes{};
    m_records.clear();
    m_errors.clear();

    // Only '\n' splits lines; a '\r' of a CRLF file is removed by trimmed() below, and line
    // numbers count every line from 1, blank ones included.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // A '#' anywhere starts a comment, so no field can contain one.
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const int lineNo = i + 1;
        // "profile" must be the whole first word; a line such as "profiles|..." falls through to
        // the chip path.
        if (line.startsWith(QLatin1String("profile")) && (line.size() == 7 || line.at(7).isSpace()))
            parseProfileLine(line, lineNo);
        else if (line.contains(QLatin1Char('|')))
            parseChipLine(line, lineNo);
        else
            addError(lineNo, QStringLiteral("neither a profile line nor a chip line with '|' columns"));
    }
    // Good records stay in m_records even when this returns false.
    return m_errors.isEmpty();
}

void ChipListParser::parseProfileLine(const QString& line, int lineNo)
{
    // Static, so the expressions are built once for all calls.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    const QStringList tokens = line.split(whitespace, Qt::SkipEmptyParts);
    // Eighteen tokens: the word "profile", the name and the 16 bytes.
    if (tokens.size() != 18) {
        addError(lineNo, QStringLiteral("a profile line is: profile NAME followed by exactly 16 bytes"));
        return;
    }
    const QString& name = tokens[1];
    if (!validName.match(name).hasMatch() || name == QLatin1String("-")) {
        addError(lineNo, QStringLiteral("bad profile name %1").arg(quoted(name)));
        return;
    }
    // A second definition is refused and the first one stays in force.
    if (m_profiles.count(name) != 0) {
        addError(lineNo, QStringLiteral("profile %1 is defined twice").arg(quoted(name)));
        return;
    }
    ParamBytes bytes{};
    for (int i = 0; i < 16; ++i) {
        if (!parseHexByte(tokens[i + 2], bytes[std::size_t(i)])) {
            addError(lineNo, QStringLiteral("profile %1: byte %2 %3 is not two hex digits")
                                 .arg(quoted(name))
                                 .arg(i)
                                 .arg(quoted(tokens[i + 2])));
            return;
        }
    }
    // Stored only after all 16 bytes parse, so a bad line never leaves a partial profile behind.
    m_profiles[name] = bytes;
}

void ChipListParser::parseChipLine(const QString& line, int lineNo)
{
    // Columns are split on every '|', so no field can hold one.
    QStringList columns = line.split(QLatin1Char('|'));
    if (columns.size() != kColumns) {
        addError(lineNo,
                 QStringLiteral("expected %1 columns (type | manufacturer | name | capacity | page | word | "
                                "dword | otp | id | profile), found %2")
                     .arg(kColumns)
                     .arg(columns.size()));
        return;
    }
    for (QString& column : columns)
        column = column.trimmed();

    ChipRecord r;
    r.typeName = columns[0];
    r.manufacturer = columns[1];
    r.chipName = columns[2];
    // Counting errors here lets every field fault of this line be reported at once, while the
    // check at 475 stops before the family rules read fields that failed to parse.
    const int errorsBefore = int(m_errors.size());

    if (familyOf(r.typeName) == ChipFamily::Unknown)
        addError(lineNo,
                 QStringLiteral("unknown type %1 (known: \"SPI FLASH\", \"24 EEPROM\", \"25 EEPROM\", "
                                "\"93 EEPROM\", \"HOPPING CODE\")")
                     .arg(quoted(r.typeName)));
    if (r.manufacturer.isEmpty() || r.manufacturer.size() > kMaxManufacturerChars)
        addError(lineNo, QStringLiteral("manufacturer %1 must have 1 to %2 characters")
                             .arg(quoted(r.manufacturer))
                             .arg(kMaxManufacturerChars));
    if (r.chipName.isEmpty() || r.chipName.size() > kMaxNameChars)
        addError(lineNo, QStringLiteral("name %1 must have 1 to %2 characters")
                             .arg(quoted(r.chipName))
                             .arg(kMaxNameChars));

    // pair selects parseWord, which also accepts the "H:L" form.
    const auto number = [&](int column, const char* what, std::uint32_t& out, bool pair) {
        if (!(pair ? parseWord(columns[column], out) : parseNumber(columns[column], out)))
            addError(lineNo,
                     QStringLiteral("%1: bad number %2").arg(QLatin1String(what), quoted(columns[column])));
    };
    number(3, "capacity", r.capacity, false);
    number(4, "page", r.pageSize, false);
    number(5, "word", r.paramWord, true);
    number(6, "dword", r.paramDword, false);

    const QString& otp = columns[7];
    // "1K@0x1000" gives size 1024 at address 4096; a size of 0 is refused, and "-" leaves both
    // fields as the record was built.
    if (otp != QLatin1String("-")) {
        const QStringList parts = otp.split(QLatin1Char('@'));
        if (parts.size() != 2 || !parseNumber(parts[0], r.otpSize) || !parseNumber(parts[1], r.otpAddress) ||
            r.otpSize == 0)
            addError(lineNo, QStringLiteral("otp: expected - or SIZE@ADDRESS, not %1").arg(quoted(otp)));
    }

    const QString& id = columns[8];
    if (id != QLatin1String("-")) {
        static const QRegularExpression sixHexDigits(QStringLiteral("^[0-9A-Fa-f]{6}$"));
        if (!sixHexDigits.match(id).hasMatch()) {
            addError(lineNo,
                     QStringLiteral("id: expected - or six hex digits (EF4017), not %1").arg(quoted(id)));
        } else {
            // "EF4017" gives manufacturer ID 0xEF and device ID 0x4017.
            const uint value = id.toUInt(nullptr, 16);
            r.manufacturerId = value >> 16;
            r.deviceId = value & 0xFFFF;
        }
    }

    // The lookup uses the exact trimmed text, and only profiles read from earlier lines are
    // present.
    const auto profile = m_profiles.find(columns[9]);
    if (profile == m_profiles.end())
        addError(lineNo, QStringLiteral("unknown profile %1 (profiles must be defined above their first use)")
                             .arg(quoted(columns[9])));
    else
        r.paramBytes = profile->second;

    if (m_errors.size() != errorsBefore)
        return;

    const QString fault = checkRecord(r);
    if (!fault.isEmpty()) {
        addError(lineNo, fault);
        return;
    }
    // Type, manufacturer and name together must be unique; each new record is compared with all
    // earlier ones.
    for (const ChipRecord& earlier : m_records) {
        if (earlier.typeName == r.typeName && earlier.manufacturer == r.manufacturer &&
            earlier.chipName == r.chipName) {
            addError(lineNo, QStringLiteral(
                                 "%1 of %2 is listed twice; the selection lists would only reach the first")
                                 .arg(quoted(r.chipName), quoted(r.manufacturer)));
            return;
        }
    }
    m_records.push_back(r);
}

QString ChipListParser::checkRecord(const ChipRecord& r) const
{
    // Zero is tested first so the modulo below never divides by zero.
    if (r.capacity == 0 || r.pageSize == 0)
        return QStringLiteral("capacity and page must not be 0");
    if (r.capacity % r.pageSize != 0)
        return QStringLiteral("capacity %1 is not a multiple of the page size %2")
            .arg(r.capacity)
            .arg(r.pageSize);
    // The bounds the program's loader holds every record to: a line it would skip stops here.
    if (const QString problem = ChipCatalogue::recordProblem(r); !problem.isEmpty())
        return problem;
    // parseNumber allows 32 bits, so "0x10000" passes parsing but stops here.
    if (r.paramWord > 0xFFFF)
        return QStringLiteral("word %1 does not fit 16 bits; the programmer only receives the low 16 bits")
            .arg(hex(r.paramWord));

    const ChipFamily family = r.family();
    // OTP fields and an ID are only allowed for SPI FLASH; the per-family checks below assume
    // this.
    if (family != ChipFamily::SpiFlash) {
        if (r.otpSize != 0 || r.otpAddress != 0)
            return QStringLiteral("OTP fields inconsistent: only SPI FLASH chips have an OTP area");
        if (r.manufacturerId != 0 || r.deviceId != 0)
            return QStringLiteral("only SPI FLASH chips answer an ID; use - as id");
    }
    switch (family) {
    case ChipFamily::SpiFlash:
        return checkSpiFlash(r);
    case ChipFamily::Eeprom24:
        return checkEeprom24(r);
    case ChipFamily::Eeprom25:
        return checkEeprom25(r);
    case ChipFamily::Eeprom93:
        return checkEeprom93(r);
    case ChipFamily::HoppingCode:
        return checkHoppingCode(r);
    // An Unknown family yields no fault from this function.
    case ChipFamily::Unknown:
        break;
    }
    return {};
}

void ChipListParser::addError(int lineNo, const QString& message)
{
    // Each entry reads "file:line: message".
    m_errors << QStringLiteral("%1:%2: %3").arg(m_fileName).arg(lineNo).arg(message);
}

} // namespace kq
