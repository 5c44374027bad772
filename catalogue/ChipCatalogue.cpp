/*
 * Reads the chip catalogue as fixed 208-byte records, checks each record's numbers, keeps the
 * valid ones in file order, and answers lookups by scanning that list from the start.
 * loadCatalogue reads the file within a size bound and hands the bytes to loadFromBytes.
 * loadFromBytes decodes each record, filters it through recordProblem, and replaces the records
 * and warnings together. encodeRecord writes the same layout back, and familyOf and typeNameOf map
 * type texts to family codes and back.
 */
#include "catalogue/ChipCatalogue.h"

#include "files/BoundedFile.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcCatalogue, "kq.catalogue")

namespace kq {
namespace {

// Text sizes count 16-bit units, so each field spans twice as many bytes: type 0-31, manufacturer
// 32-95, name 96-159; the eight numbers fill 160-191.
constexpr int kTypeOffset = 0, kTypeChars = 16;
constexpr int kManufacturerOffset = 32, kManufacturerChars = 32;
constexpr int kNameOffset = 96, kNameChars = 32;
constexpr int kNumbersOffset = 160;
constexpr int kParamBytesOffset = 192;

// Assembles bytes least significant first, whatever the host's order: bytes 00 01 00 00 give 256.
std::uint32_t readLe32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 |
           std::uint32_t(u[3]) << 24;
}

void writeLe32(char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

QString readText(const char* p, int maxChars)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    int n = 0;
    // Stops at the first unit whose two bytes are both zero, or after maxChars units when the
    // field has no terminator.
    while (n < maxChars && (u[2 * n] | u[2 * n + 1]) != 0)
        ++n;
    QString s(n, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(s.data());
    // A little-endian host already stores UTF-16 units in file order, so the bytes are copied as
    // they are.
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        std::memcpy(out, p, std::size_t(n) * 2);
    } else {
        for (int i = 0; i < n; ++i)
            out[i] = char16_t(u[2 * i] | (u[2 * i + 1] << 8));
    }
    return s;
}

void writeText(char* p, int maxChars, const QString& s)
{
    // Room for the terminator is kept; the rest of the field stays zero.
    const int n = std::min<int>(int(s.size()), maxChars - 1);
    for (int i = 0; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        p[2 * i] = char(c & 0xFF);
        p[2 * i + 1] = char(c >> 8);
    }
}

} // namespace

ChipFamily familyOf(const QString& typeName)
{
    // Comparisons are exact, so "spi flash" or a trailing space gives Unknown.
    if (typeName == QLatin1String("HOPPING CODE"))
        return ChipFamily::HoppingCode;
    if (typeName == QLatin1String("24 EEPROM"))
        return ChipFamily::Eeprom24;
    if (typeName == QLatin1String("25 EEPROM"))
        return ChipFamily::Eeprom25;
    if (typeName == QLatin1String("93 EEPROM"))
        return ChipFamily::Eeprom93;
    if (typeName == QLatin1String("SPI FLASH"))
        return ChipFamily::SpiFlash;
    return ChipFamily::Unknown;
}

QString typeNameOf(ChipFamily family)
{
    switch (family) {
    case ChipFamily::HoppingCode:
        return QStringLiteral("HOPPING CODE");
    case ChipFamily::Eeprom24:
        return QStringLiteral("24 EEPROM");
    case ChipFamily::Eeprom25:
        return QStringLiteral("25 EEPROM");
    case ChipFamily::Eeprom93:
        return QStringLiteral("93 EEPROM");
    case ChipFamily::SpiFlash:
        return QStringLiteral("SPI FLASH");
    case ChipFamily::Unknown:
        break;
    }
    return {};
}

// The numbers and paramBytes are read at fixed offsets up to byte 207, whatever the texts hold, so
// d must reach 208 readable bytes; loadFromBytes passes only whole records.
ChipRecord ChipCatalogue::decodeRecord(const char* d)
{
    ChipRecord r;
    r.typeName = readText(d + kTypeOffset, kTypeChars);
    r.manufacturer = readText(d + kManufacturerOffset, kManufacturerChars);
    r.chipName = readText(d + kNameOffset, kNameChars);
    const char* n = d + kNumbersOffset;
    r.capacity = readLe32(n + 0);
    r.pageSize = readLe32(n + 4);
    r.paramWord = readLe32(n + 8);
    r.paramDword = readLe32(n + 12);
    r.otpAddress = readLe32(n + 16);
    r.otpSize = readLe32(n + 20);
    r.manufacturerId = readLe32(n + 24);
    r.deviceId = readLe32(n + 28);
    std::memcpy(r.paramBytes.data(), d + kParamBytesOffset, r.paramBytes.size());
    return r;
}

QByteArray ChipCatalogue::encodeRecord(const ChipRecord& r)
{
    // Starting from all zeros supplies every text terminator and the unused tail of each field.
    QByteArray out(int(kRecordSize), '\0');
    char* d = out.data();
    writeText(d + kTypeOffset, kTypeChars, r.typeName);
    writeText(d + kManufacturerOffset, kManufacturerChars, r.manufacturer);
    writeText(d + kNameOffset, kNameChars, r.chipName);
    char* n = d + kNumbersOffset;
    writeLe32(n + 0, r.capacity);
    writeLe32(n + 4, r.pageSize);
    writeLe32(n + 8, r.paramWord);
    writeLe32(n + 12, r.paramDword);
    writeLe32(n + 16, r.otpAddress);
    writeLe32(n + 20, r.otpSize);
    writeLe32(n + 24, r.manufacturerId);
    writeLe32(n + 28, r.deviceId);
    std::memcpy(d + kParamBytesOffset, r.paramBytes.data(), r.paramBytes.size());
    return out;
}

QString ChipCatalogue::recordProblem(const ChipRecord& r)
{
    if (r.capacity == 0)
        return QStringLiteral("capacity 0");
    if (r.capacity > kMaxCapacity)
        return QStringLiteral("capacity %1 is larger than the %2 bytes of the largest chip")
            .arg(r.capacity)
            .arg(kMaxCapacity);
    // Refusing page size 0 here keeps the remainder test below from dividing by zero.
    if (r.pageSize == 0)
        return QStringLiteral("page size 0");
    if (r.pageSize > r.capacity)
        return QStringLiteral("page size %1 is larger than the capacity %2").arg(r.pageSize).arg(r.capacity);
    if (r.pageSize > kMaxPageSize)
        return QStringLiteral("page size %1 is larger than %2").arg(r.pageSize).arg(kMaxPageSize);
    if (r.capacity % r.pageSize != 0)
        return QStringLiteral("capacity %1 is not a whole number of %2-byte pages")
            .arg(r.capacity)
            .arg(r.pageSize);
    if (r.otpSize > kMaxOtpSize)
        return QStringLiteral("OTP size %1 is larger than %2").arg(r.otpSize).arg(kMaxOtpSize);
    if (r.otpSize != 0) {
        // The OTP frames end at otpAddress + otpSize; an erase visits one 256-byte register per
        // step (paramDword, or 256 when it is 0). Every one of those ends is exclusive and must fit
        // the frame's 32-bit address: an end of 2^32 would be sent as 0, an empty range.
        constexpr std::uint64_t kRegister = 256;
        // With otpAddress 0x1000, otpSize 768 and paramDword 0x1000, the step is 4096 and the last
        // register is 2. The end is then max(0x1300, 0x1000 + 8192 + 256) = 0x3100, which fits.
        const std::uint64_t step = r.paramDword != 0 ? r.paramDword : kRegister;
        const std::uint64_t lastRegister = (std::uint64_t(r.otpSize) - 1) / kRegister;
        // The sums are in 64 bits, so they cannot wrap; with otpSize at most 2048 the last
        // register index is at most 7. otpAddress 0xFFFFFF00 with otpSize 256 ends at 2^32 and is
        // refused.
        const std::uint64_t end = std::max(std::uint64_t(r.otpAddress) + r.otpSize,
                                           std::uint64_t(r.otpAddress) + lastRegister * step + kRegister);
        if (end > 0xFFFF'FFFFull)
            return QStringLiteral(
                       "OTP area at 0x%1 (%2 bytes, register step %3) runs past the 32-bit address range")
                .arg(r.otpAddress, 0, 16)
                .arg(r.otpSize)
                .arg(r.paramDword);
    }
    return {};
}

void ChipCatalogue::loadFromBytes(const QByteArray& bytes)
{
    // Only whole records count: 1000 bytes give four records (832 bytes) and a 168-byte tail that
    // is reported below.
    const std::size_t whole = std::size_t(bytes.size()) / kRecordSize;
    QStringList warnings;
    std::vector<ChipRecord> records;
    records.reserve(whole);
    for (std::size_t i = 0; i < whole; ++i) {
        ChipRecord record = decodeRecord(bytes.constData() + i * kRecordSize);
        const QString problem = recordProblem(record);
        if (problem.isEmpty()) {
            records.push_back(std::move(record));
            continue;
        }
        // The number is the record's file position from 1, skipped records included. The four-text
        // arg fills %2 to %5 in one pass, so a % in a chip name is not taken as a marker.
        warnings << QStringLiteral("record %1, %2 %3 (%4), is skipped: %5")
                        .arg(i + 1)
                        .arg(record.manufacturer, record.chipName, record.typeName, problem);
    }
    if (std::size_t(bytes.size()) % kRecordSize != 0)
        warnings << QStringLiteral("the catalogue ends in a short record of %1 bytes; it is ignored")
                        .arg(std::size_t(bytes.size()) % kRecordSize);
    for (const QString& warning : warnings)
        qCWarning(lcCatalogue).noquote() << warning;
    // Records and warnings are built locally and moved in only at the end; pointers handed out
    // before this point no longer refer to live records.
    m_records = std::move(records);
    m_warnings = std::move(warnings);
}

bool ChipCatalogue::loadCatalogue(const QString& path)
{
    // On either failure the function returns before loadFromBytes, so the catalogue and its
    // warnings keep their last contents.
    const BoundedRead file = readBoundedFile(path, kMaxFileSize);
    switch (file.status) {
    case BoundedReadStatus::Read:
        break;
    case BoundedReadStatus::Unreadable:
        qCWarning(lcCatalogue) << "cannot read" << path << file.error;
        return false;
    case BoundedReadStatus::TooLarge:
        qCWarning(lcCatalogue).noquote()
            << "cannot read" << path
            << QStringLiteral(": a chip catalogue holds at most %1 bytes").arg(kMaxFileSize);
        return false;
    }
    loadFromBytes(file.bytes);
    return true;
}

QStringList ChipCatalogue::distinctTypes() const
{
    QStringList out;
    // The set answers whether a text was already seen, while the list keeps the order of first
    // appearance.
    QSet<QString> seen;
    for (const ChipRecord& r : m_records) {
        if (!seen.contains(r.typeName)) {
            seen.insert(r.typeName);
            out << r.typeName;
        }
    }
    return out;
}

QStringList ChipCatalogue::manufacturersOf(const QString& typeName) const
{
    QStringList out;
    QSet<QString> seen;
    for (const ChipRecord& r : m_records) {
        if (r.typeName == typeName && !seen.contains(r.manufacturer)) {
            seen.insert(r.manufacturer);
            out << r.manufacturer;
        }
    }
    return out;
}

QStringList ChipCatalogue::namesOf(const QString& typeName, const QString& manufacturer) const
{
    QStringList out;
    QSet<QString> seen;
    for (const ChipRecord& r : m_records) {
        if (r.typeName == typeName && r.manufacturer == manufacturer && !seen.contains(r.chipName)) {
            seen.insert(r.chipName);
            out << r.chipName;
        }
    }
    return out;
}

// Returns a pointer into m_records, valid until the next successful load.
const ChipRecord* ChipCatalogue::findChip(const QString& typeName, const QString& manufacturer,
                                          const QString& chipName) const
{
    for (const ChipRecord& r : m_records) {
        if (r.typeName == typeName && r.manufacturer == manufacturer && r.chipName == chipName)
            return &r;
    }
    return nullptr;
}

namespace {

// id0 is compared with manufacturerId, and id1 and id2 form deviceId with id1 as the high byte: ID
// bytes EF 40 18 match manufacturerId 0xEF and deviceId 0x4018. ID bytes starting with 00
// therefore find nothing.
bool answersId(const ChipRecord& r, std::uint8_t id0, std::uint8_t id1, std::uint8_t id2)
{
    // A record with manufacturer ID 0 has no ID to detect it by.
    return r.manufacturerId != 0 && r.manufacturerId == id0 && r.deviceId == (std::uint32_t(id1) << 8 | id2);
}

} // namespace

// Stops at the first match, so the result equals the first entry findAllById would return.
const ChipRecord* ChipCatalogue::findById(std::uint8_t id0, std::uint8_t id1, std::uint8_t id2) const
{
    for (const ChipRecord& r : m_records) {
        if (answersId(r, id0, id1, id2))
            return &r;
    }
    return nullptr;
}

std::vector<const ChipRecord*> ChipCatalogue::findAllById(std::uint8_t id0, std::uint8_t id1,
                                                          std::uint8_t id2) const
{
    std::vector<const ChipRecord*> out;
    for (const ChipRecord& r : m_records) {
        if (answersId(r, id0, id1, id2))
            out.push_back(&r);
    }
    return out;
}

// Exact, case-sensitive comparison; several records may share a name across types or
// manufacturers.
std::vector<const ChipRecord*> ChipCatalogue::findByName(const QString& chipName) const
{
    std::vector<const ChipRecord*> out;
    for (const ChipRecord& r : m_records) {
        if (r.chipName == chipName)
            out.push_back(&r);
    }
    return out;
}

} // namespace kq
