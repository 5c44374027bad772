/*
 * Tests ChipCatalogue, which reads a file of fixed 208-byte chip records and answers queries over
 * them. chip builds a record that passes the catalogue's checks, image joins encoded records into
 * a file image, and CatalogueFile writes that image to a temporary folder so that loadCatalogue
 * reads it from disk. The tests cover the family enum, the record byte layout, load order, short
 * and oversized input, range checks that skip a record with a warning, and lookups by type,
 * manufacturer, name and ID.
 */
#include "catalogue/ChipCatalogue.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace kq;

namespace {

// Capacity 0x800000 with 256-byte pages divides evenly and loads without a warning, so each test
// changes only the fields it means to spoil. The IDs default to 0, which findById treats as not
// detectable.
ChipRecord chip(const char* type, const char* maker, const char* name, std::uint32_t mfr = 0,
                std::uint32_t dev = 0)
{
    ChipRecord r;
    r.typeName = QString::fromUtf8(type);
    r.manufacturer = QString::fromUtf8(maker);
    r.chipName = QString::fromUtf8(name);
    r.capacity = 0x800000;
    r.pageSize = 256;
    r.manufacturerId = mfr;
    r.deviceId = dev;
    return r;
}

// Records are encoded back to back in the order given, so the image is 208 bytes per record with
// no header.
QByteArray image(std::initializer_list<ChipRecord> records)
{
    QByteArray bytes;
    for (const ChipRecord& r : records)
        bytes += ChipCatalogue::encodeRecord(r);
    return bytes;
}

class CatalogueFile : public ::testing::Test
{
protected:
    // Every call writes to the same device.dat in the fixture's folder. A failed write is reported
    // but does not stop the test, and the path is still returned.
    QString write(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("device.dat"));
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST(ChipFamily, ExactTypeTextsOnly)
{
    // Only these five exact texts map to a family: a change of case, a trailing space or empty
    // text gives Unknown.
    const struct
    {
        const char* type;
        ChipFamily family;
    } cases[] = {
        {"HOPPING CODE", ChipFamily::HoppingCode}, {"24 EEPROM", ChipFamily::Eeprom24},
        {"25 EEPROM", ChipFamily::Eeprom25},       {"93 EEPROM", ChipFamily::Eeprom93},
        {"SPI FLASH", ChipFamily::SpiFlash},       {"spi flash", ChipFamily::Unknown},
        {"SPI FLASH ", ChipFamily::Unknown},       {"", ChipFamily::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(familyOf(QString::fromUtf8(c.type)), c.family) << c.type;
    // The enum's underlying values are fixed codes, not just distinct ones: Eeprom93 is 0x93 and
    // SpiFlash is 0xF0.
    EXPECT_EQ(std::uint8_t(ChipFamily::Eeprom93), 0x93);
    EXPECT_EQ(std::uint8_t(ChipFamily::SpiFlash), 0xF0);
}

TEST(ChipRecordCodec, RoundTripKeepsEveryFieldAtItsOffset)
{
    ChipRecord r = chip("SPI FLASH", "Winbond", "W25Q64JV", 0xEF, 0x4017);
    r.paramWord = 0x11223344;
    r.paramDword = 0x1000;
    r.otpAddress = 0x1000;
    r.otpSize = 768;
    for (int i = 0; i < 16; ++i)
        r.paramBytes[i] = std::uint8_t(0xA0 + i);
    // Text is stored as UTF-16 little-endian, so "SP" becomes S,0,P,0. Integers are little-endian
    // too, so device ID 0x4017 is stored as 17 40 00 00 at offset 188. The 16 parameter bytes
    // start at 192 and end the record at 208.
    const QByteArray bytes = ChipCatalogue::encodeRecord(r);
    ASSERT_EQ(bytes.size(), 208);
    EXPECT_EQ(bytes.mid(0, 4), QByteArray("S\0P\0", 4));
    EXPECT_EQ(bytes.mid(96, 2), QByteArray("W\0", 2));
    EXPECT_EQ(bytes.mid(184, 4), QByteArray("\xEF\0\0\0", 4));
    EXPECT_EQ(bytes.mid(188, 4), QByteArray("\x17\x40\0\0", 4));
    EXPECT_EQ(std::uint8_t(bytes[192]), 0xA0);

    // decodeRecord reads from a raw pointer and is given the full 208 encoded bytes here.
    const ChipRecord back = ChipCatalogue::decodeRecord(bytes.constData());
    EXPECT_EQ(back.typeName, r.typeName);
    EXPECT_EQ(back.manufacturer, r.manufacturer);
    EXPECT_EQ(back.chipName, r.chipName);
    EXPECT_EQ(back.paramWord, r.paramWord);
    EXPECT_EQ(back.otpSize, 768u);
    EXPECT_EQ(back.paramBytes, r.paramBytes);
}

TEST(ChipRecordCodec, TextFillingItsWholeFieldIsReadToTheFieldEnd)
{
    QByteArray bytes(208, '\0');
    for (int i = 0; i < 16; ++i) { // type field: 16 characters, no terminator
        bytes[2 * i] = char('A' + i);
    }
    bytes[32] = 'Z'; // manufacturer starts right after
    // The type must stop at byte 32, where its 16 UTF-16 units end, and must not run into the
    // manufacturer's 'Z'.
    const ChipRecord r = ChipCatalogue::decodeRecord(bytes.constData());
    EXPECT_EQ(r.typeName, QStringLiteral("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(r.manufacturer, QStringLiteral("Z"));
}

TEST_F(CatalogueFile, LoadsRecordsInFileOrder)
{
    ChipCatalogue cat;
    ASSERT_TRUE(cat.loadCatalogue(
        write(image({chip("SPI FLASH", "Winbond", "W25Q64JV"), chip("24 EEPROM", "Atmel", "24C02"),
                     chip("SPI FLASH", "Winbond", "W25Q32JV")}))));
    ASSERT_EQ(cat.count(), 3u);
    EXPECT_EQ(cat.at(0).chipName, QStringLiteral("W25Q64JV"));
    EXPECT_EQ(cat.at(2).chipName, QStringLiteral("W25Q32JV"));
}

TEST_F(CatalogueFile, EmptyFileGivesEmptyCatalogue)
{
    ChipCatalogue cat;
    // A first load fills the catalogue, so the test shows that a successful load of an empty file
    // clears the old records rather than keeping them.
    cat.loadFromBytes(image({chip("SPI FLASH", "Winbond", "W25Q64JV")}));
    ASSERT_TRUE(cat.loadCatalogue(write(QByteArray())));
    EXPECT_EQ(cat.count(), 0u);
    EXPECT_TRUE(cat.distinctTypes().isEmpty());
}

TEST_F(CatalogueFile, MissingFileKeepsThePreviousCatalogue)
{
    ChipCatalogue cat;
    cat.loadFromBytes(image({chip("SPI FLASH", "Winbond", "W25Q64JV")}));
    EXPECT_FALSE(cat.loadCatalogue(m_dir.filePath(QStringLiteral("nothing.dat"))));
    EXPECT_EQ(cat.count(), 1u);
}

TEST_F(CatalogueFile, TrailingShortRecordIsDropped)
{
    // Two records are 416 bytes, and chopping 50 leaves 366. The second record keeps 366 - 208 =
    // 158 bytes, so it is dropped with a warning giving that length while the load still succeeds.
    QByteArray bytes = image({chip("SPI FLASH", "Winbond", "W25Q64JV"), chip("25 EEPROM", "ST", "M95256")});
    bytes.chop(50);
    ChipCatalogue cat;
    ASSERT_TRUE(cat.loadCatalogue(write(bytes)));
    ASSERT_EQ(cat.count(), 1u);
    EXPECT_EQ(cat.at(0).chipName, QStringLiteral("W25Q64JV"));
    ASSERT_EQ(cat.warnings().size(), 1);
    EXPECT_TRUE(cat.warnings()[0].contains(QStringLiteral("short record of 158 bytes")));
}

// Each record below has a number that would size a buffer, a transfer or a loop past what any
// chip needs: loaded, 0xFFFFFFFF alone made the command line abort and the window grow to 8 GB.
TEST(ChipCatalogueLoad, RecordsWithUnusableNumbersAreSkippedAndNamed)
{
    // spoil turns a valid record into one the catalogue must refuse, and reason is a phrase the
    // warning must contain.
    struct Case
    {
        const char* name;
        std::function<void(ChipRecord&)> spoil;
        const char* reason;
    };
    // The OTP cases add the area's address and size in 64 bits. 0xFFFFFF00 + 512 passes 2^32, and
    // 0xFFFFF800 + 2048 lands exactly on 2^32, so both are refused. PAGE-HUGE uses a page as large
    // as the 8 MiB chip, which the bounds test allows for a 24-byte chip, so a separate page-size
    // limit rejects it.
    const Case cases[] = {
        {"CAP-MAX", [](ChipRecord& r) { r.capacity = 0xFFFFFFFF; }, "capacity 4294967295"},
        {"CAP-OVER", [](ChipRecord& r) { r.capacity = ChipCatalogue::kMaxCapacity + 256; }, "largest chip"},
        {"CAP-ZERO", [](ChipRecord& r) { r.capacity = 0; }, "capacity 0"},
        {"PAGE-ZERO", [](ChipRecord& r) { r.pageSize = 0; }, "page size 0"},
        {"PAGE-BIG",
         [](ChipRecord& r) {
             r.capacity = 1024;
             r.pageSize = 2048;
         },
         "larger than the capacity"},
        {"PAGE-HUGE", [](ChipRecord& r) { r.pageSize = 0x800000; }, "page size 8388608"},
        {"PAGE-UNEVEN", [](ChipRecord& r) { r.pageSize = 384; }, "whole number"},
        {"OTP-BIG", [](ChipRecord& r) { r.otpSize = 4096; }, "OTP size 4096"},
        {"OTP-WRAP",
         [](ChipRecord& r) {
             r.otpAddress = 0xFFFFFF00;
             r.otpSize = 512;
         },
         "32-bit"},
        {"OTP-END-2^32",
         [](ChipRecord& r) {
             r.otpAddress = 0xFFFFF800;
             r.otpSize = 2048;
         },
         "32-bit"},
        {"OTP-STEP",
         [](ChipRecord& r) {
             r.otpAddress = 0x1000;
             r.otpSize = 768;
             r.paramDword = 0x80000000;
         },
         "32-bit"},
    };
    // Each bad record sits between two good ones. Loading keeps both neighbours in order and gives
    // exactly one warning, which names the record, counts it as record 2 from 1, and states the
    // reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChipRecord bad = chip("SPI FLASH", "Winbond", c.name);
        c.spoil(bad);
        // recordProblem must already report each spoiled record on its own, without a load.
        EXPECT_FALSE(ChipCatalogue::recordProblem(bad).isEmpty());

        ChipCatalogue cat;
        cat.loadFromBytes(
            image({chip("SPI FLASH", "Winbond", "W25Q64JV"), bad, chip("24 EEPROM", "Atmel", "24C02")}));
        ASSERT_EQ(cat.count(), 2u);
        EXPECT_EQ(cat.at(0).chipName, QStringLiteral("W25Q64JV"));
        EXPECT_EQ(cat.at(1).chipName, QStringLiteral("24C02"));
        EXPECT_EQ(cat.findByName(QString::fromLatin1(c.name)).size(), 0u);
        ASSERT_EQ(cat.warnings().size(), 1);
        const QString warning = cat.warnings().first();
        EXPECT_TRUE(warning.contains(QString::fromLatin1(c.name))) << warning.toStdString();
        EXPECT_TRUE(warning.contains(QStringLiteral("record 2"))) << warning.toStdString();
        EXPECT_TRUE(warning.contains(QLatin1String(c.reason))) << warning.toStdString();
    }
}

TEST(ChipCatalogueLoad, NumbersAtTheirBoundsAreTaken)
{
    // Every number here sits exactly on an accepted bound, so if any bound rejected it the test
    // would show a warning and a count below 3.
    ChipRecord largest = chip("SPI FLASH", "Big", "LARGEST");
    largest.capacity = ChipCatalogue::kMaxCapacity;
    largest.pageSize = ChipCatalogue::kMaxPageSize;
    largest.otpSize = ChipCatalogue::kMaxOtpSize;
    largest.otpAddress = 0xFFFFF7FF; // the area ends at the last address a frame can name
    ChipRecord whole = chip("HOPPING CODE", "Microchip", "HCS301");
    whole.capacity = 24;
    whole.pageSize = 24; // a page as large as the chip
    ChipRecord steps = chip("SPI FLASH", "Winbond", "W25Q80");
    steps.otpAddress = 0x1000;
    steps.otpSize = 768;
    steps.paramDword = 0x1000;
    ChipCatalogue cat;
    cat.loadFromBytes(image({largest, whole, steps}));
    EXPECT_EQ(cat.count(), 3u);
    EXPECT_TRUE(cat.warnings().isEmpty()) << cat.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST_F(CatalogueFile, AFileLargerThanAnyCatalogueIsRefusedUnread)
{
    ChipCatalogue cat;
    cat.loadFromBytes(image({chip("SPI FLASH", "Winbond", "W25Q64JV")}));
    // A sparse file: its size alone refuses it.
    const QString big = write(QByteArray());
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Growing the file to one record past kMaxFileSize writes no data, so a loader that read
        // the file before checking its size would be slow.
        ASSERT_TRUE(f.resize(ChipCatalogue::kMaxFileSize + 208));
    }
    EXPECT_FALSE(cat.loadCatalogue(big));
    EXPECT_EQ(cat.count(), 1u);

    // A device has no size: it is read up to the byte past the limit, and no further.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(cat.loadCatalogue(QStringLiteral("/dev/zero")));
    // /dev/zero never ends, so a loader that did not stop at the limit would run past the 5-second
    // bound.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(cat.count(), 1u);
}

TEST(ChipCatalogueQueries, DistinctListsKeepFirstAppearanceAndExactCase)
{
    ChipCatalogue cat;
    // The numbers in the trailing comments count records from 1. The list mixes case variants of a
    // type and a manufacturer, an exact duplicate, and several makers under one type.
    cat.loadFromBytes(image({
        chip("SPI FLASH", "Winbond", "W25Q64JV"), // 1
        chip("24 EEPROM", "Atmel", "24C02"), chip("spi flash", "Winbond", "W25Q64JV"),
        chip("24 EEPROM", "ST", "M24C02"), chip("SPI FLASH", "Macronix", "MX25L6433F"),      // 5
        chip("SPI FLASH", "Winbond", "W25Q32JV"), chip("SPI FLASH", "Winbond", "W25Q64JV"),  // duplicate
        chip("93 EEPROM", "Microchip", "93C46x8"), chip("SPI FLASH", "winbond", "W25Q16JV"), // 9
    }));
    // Distinct lists keep the order of first appearance, compare case-sensitively so "spi flash"
    // and "winbond" stay separate entries, and ignore repeats.
    EXPECT_EQ(cat.distinctTypes(), (QStringList{"SPI FLASH", "24 EEPROM", "spi flash", "93 EEPROM"}));
    EXPECT_EQ(cat.manufacturersOf(QStringLiteral("SPI FLASH")),
              (QStringList{"Winbond", "Macronix", "winbond"}));
    // The duplicate W25Q64JV appears once, and the "winbond" record belongs to a different
    // manufacturer text.
    EXPECT_EQ(cat.namesOf(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond")),
              (QStringList{"W25Q64JV", "W25Q32JV"}));
    // findChip returns the address of the first matching record inside the catalogue, and a name
    // that differs only in case gives nullptr.
    EXPECT_EQ(
        cat.findChip(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond"), QStringLiteral("W25Q64JV")),
        &cat.at(0));
    EXPECT_EQ(
        cat.findChip(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond"), QStringLiteral("w25q64jv")),
        nullptr);
    // findByName ignores the type and counts duplicates: the "SPI FLASH", "spi flash" and repeated
    // records make 3.
    EXPECT_EQ(cat.findByName(QStringLiteral("W25Q64JV")).size(), 3u);
}

TEST(ChipCatalogueQueries, IdLookupsTakeDetectableRecordsInFileOrder)
{
    ChipCatalogue cat;
    cat.loadFromBytes(image({
        chip("24 EEPROM", "Atmel", "24C02", 0, 0),
        chip("SPI FLASH", "Winbond", "W25Q64JV", 0xEF, 0x4017),
        chip("SPI FLASH", "Winbond", "W25Q64FV", 0xEF, 0x4017),
        chip("SPI FLASH", "Winbond", "W25Q32JV", 0xEF, 0x4016),
    }));
    // The device ID comes in as two bytes with the high byte first, so 0x40, 0x17 makes 0x4017.
    // When two records share an ID the earlier one wins, and swapped bytes (0x1640) find nothing.
    EXPECT_EQ(cat.findById(0xEF, 0x40, 0x17), &cat.at(1));
    EXPECT_EQ(cat.findById(0xEF, 0x40, 0x16), &cat.at(3));
    EXPECT_EQ(cat.findById(0xEF, 0x16, 0x40), nullptr);
    EXPECT_EQ(cat.findById(0x00, 0x00, 0x00), nullptr); // records with ID 0 are not detectable
    EXPECT_EQ(cat.findById(0xFF, 0xFF, 0xFF), nullptr);

    // findAllById returns every record with the ID as pointers into the catalogue, in file order.
    EXPECT_EQ(cat.findAllById(0xEF, 0x40, 0x17), (std::vector<const ChipRecord*>{&cat.at(1), &cat.at(2)}));
    EXPECT_EQ(cat.findAllById(0xEF, 0x40, 0x16), (std::vector<const ChipRecord*>{&cat.at(3)}));
    EXPECT_TRUE(cat.findAllById(0xEF, 0x16, 0x40).empty());
    EXPECT_TRUE(cat.findAllById(0x00, 0x00, 0x00).empty());
}
