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
class ChipCatalogue
{
public:
    static constexpr std::size_t kRecordSize = 208;

    /// Replaces the catalogue by the file's records. A file that cannot be read leaves the
    /// catalogue as it was and returns false; an empty file gives an empty catalogue.
    bool loadCatalogue(const QString& path);
    /// Replaces the catalogue by the records in a device.dat image.
    void loadFromBytes(const QByteArray& bytes);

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
    /// The first detectable record (manufacturerId not 0) whose IDs equal the three ID bytes.
    const ChipRecord* findById(std::uint8_t id0, std::uint8_t id1, std::uint8_t id2) const;
    /// Every record whose chipName equals name (exact), in file order.
    std::vector<const ChipRecord*> findByName(const QString& chipName) const;

    /// One record as its 208 file bytes. Texts longer than their field are cut.
    static QByteArray encodeRecord(const ChipRecord& record);
    /// One record from up to 208 file bytes.
    static ChipRecord decodeRecord(const char* data);

private:
    std::vector<ChipRecord> m_records;
};

} // namespace kq
