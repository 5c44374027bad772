#pragma once

#include "catalogue/ChipRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kq {

/// The chip catalogue read from device.dat: fixed 208-byte records in file order.
///
/// Record layout (numbers unsigned 32-bit little-endian, texts UTF-16LE ended by a 16-bit zero):
/// 0 typeName[32], 32 manufacturer[64], 96 chipName[64], 160 capacity, 164 pageSize,
/// 168 paramWord, 172 paramDword, 176 otpAddress, 180 otpSize, 184 manufacturerId, 188 deviceId,
/// 192 paramBytes[16].
///
/// A text that fills its whole field without a terminator is read to the field's end. A trailing
/// block shorter than 208 bytes (a truncated file) is not a record: it is dropped with a warning,
/// since the numbers it lacks would be guesses. All text comparisons are exact (case-sensitive, no
/// trimming) and every query answers in file order. Records are never moved once loaded, so
/// pointers to them stay valid until the next successful load.
///
/// Every number that later sizes a buffer, a transfer or a loop is checked before the record is
/// taken (see recordProblem): a record that fails is skipped with a warning naming it, so no
/// front end can select it and nothing is ever allocated from its numbers.
class ChipCatalogue
{
public:
    static constexpr std::size_t kRecordSize = 208;
    /// The largest main array a record may give: 256 MiB, the largest serial NOR flash made
    /// (2 Gbit). The largest chip listed holds 64 MiB; the chip buffer and the operations'
    /// copies of it are sized from this number.
    static constexpr std::uint32_t kMaxCapacity = 256u * 1024 * 1024;
    /// The largest page: 64 KiB, the largest erase block of a serial flash. Real pages are 8 to 256
    /// bytes; each block of a transfer moves one page.
    static constexpr std::uint32_t kMaxPageSize = 64 * 1024;
    /// The largest OTP area: it travels as one block, and the chip command frame announces at most
    /// 2048 bytes per block.
    static constexpr std::uint32_t kMaxOtpSize = 2048;
    /// The largest device.dat read: 16 MiB, about 80,000 records, eighty times the list we ship.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

    /// Replaces the catalogue by the file's records. A file that cannot be read, or one larger
    /// than kMaxFileSize, leaves the catalogue as it was and returns false; an empty file gives an
    /// empty catalogue.
    bool loadCatalogue(const QString& path);
    /// Replaces the catalogue by the records in a device.dat image, skipping those whose numbers
    /// recordProblem refuses.
    void loadFromBytes(const QByteArray& bytes);
    /// What the last load skipped or dropped, one text per record, each naming the record; empty
    /// when every record was taken. Each is logged in the kq.catalogue category too.
    const QStringList& warnings() const { return m_warnings; }

    /// Why a record's numbers cannot size a buffer, a transfer or a loop, or empty when they can:
    /// capacity 1 to kMaxCapacity; page 1 to kMaxPageSize, no larger than the capacity, which is a
    /// whole number of pages; OTP area at most kMaxOtpSize, with every address of it (the
    /// security registers included) within 32 bits.
    static QString recordProblem(const ChipRecord& record);

    std::size_t count() const { return m_records.size(); }
    const ChipRecord& at(std::size_t index) const { return m_records.at(index); }
    const std::vector<ChipRecord>& records() const { return m_records; }

    /// Every distinct typeName, in order of first appearance.
    QStringList distinctTypes() const;
    /// Every distinct manufacturer of records of that type, in order of first appearance.
    QStringList manufacturersOf(const QString& typeName) const;
    /// Every distinct chipName of records of that type and manufacturer, in order of first appearance.
    QStringList namesOf(const QString& typeName, const QString& manufacturer) const;
    /// The first record with these three texts, or nullptr.
    const ChipRecord* findChip(const QString& typeName, const QString& manufacturer,
                               const QString& chipName) const;
    /// The first detectable record (manufacturerId not 0) whose IDs equal the three ID bytes:
    /// the default where one chip must be taken for an ID. It is findAllById's first record.
    const ChipRecord* findById(std::uint8_t id0, std::uint8_t id1, std::uint8_t id2) const;
    /// Every detectable record whose IDs equal the three ID bytes, in file order; empty when none.
    /// Several chips answer the same ID (a chip and its successor, a die revision), and the ID
    /// alone cannot tell them apart.
    std::vector<const ChipRecord*> findAllById(std::uint8_t id0, std::uint8_t id1, std::uint8_t id2) const;
    /// Every record whose chipName equals name (exact), in file order.
    std::vector<const ChipRecord*> findByName(const QString& chipName) const;

    /// One record as its 208 file bytes. Texts longer than their field are cut.
    static QByteArray encodeRecord(const ChipRecord& record);
    /// One record from up to 208 file bytes.
    static ChipRecord decodeRecord(const char* data);

private:
    std::vector<ChipRecord> m_records;
    QStringList m_warnings;
};

} // namespace kq
