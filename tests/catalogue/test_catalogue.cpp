#include "catalogue/ChipCatalogue.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kq;

namespace {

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
    const QByteArray bytes = ChipCatalogue::encodeRecord(r);
    ASSERT_EQ(bytes.size(), 208);
    EXPECT_EQ(bytes.mid(0, 4), QByteArray("S\0P\0", 4));
    EXPECT_EQ(bytes.mid(96, 2), QByteArray("W\0", 2));
    EXPECT_EQ(bytes.mid(184, 4), QByteArray("\xEF\0\0\0", 4));
    EXPECT_EQ(bytes.mid(188, 4), QByteArray("\x17\x40\0\0", 4));
    EXPECT_EQ(std::uint8_t(bytes[192]), 0xA0);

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
    const ChipRecord r = ChipCatalogue::decodeRecord(bytes.constData());
    EXPECT_EQ(r.typeName, QStringLiteral("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(r.manufacturer, QStringLiteral("Z"));
}

TEST_F(CatalogueFile, LoadsRecordsInFileOrder)
{
    ChipCatalogue cat;
    ASSERT_TRUE(cat.loadCatalogue(write(image({chip("SPI FLASH", "Winbond", "W25Q64JV"),
                                               chip("24 EEPROM", "Atmel", "24C02"),
                                               chip("SPI FLASH", "Winbond", "W25Q32JV")}))));
    ASSERT_EQ(cat.count(), 3u);
    EXPECT_EQ(cat.at(0).chipName, QStringLiteral("W25Q64JV"));
    EXPECT_EQ(cat.at(2).chipName, QStringLiteral("W25Q32JV"));
}

TEST_F(CatalogueFile, EmptyFileGivesEmptyCatalogue)
{
    ChipCatalogue cat;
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
    QByteArray bytes = image({chip("SPI FLASH", "Winbond", "W25Q64JV"), chip("25 EEPROM", "ST", "M95256")});
    bytes.chop(50);
    ChipCatalogue cat;
    ASSERT_TRUE(cat.loadCatalogue(write(bytes)));
    ASSERT_EQ(cat.count(), 1u);
    EXPECT_EQ(cat.at(0).chipName, QStringLiteral("W25Q64JV"));
}

TEST(ChipCatalogueQueries, DistinctListsKeepFirstAppearanceAndExactCase)
{
    ChipCatalogue cat;
    cat.loadFromBytes(image({
        chip("SPI FLASH", "Winbond", "W25Q64JV"), // 1
        chip("24 EEPROM", "Atmel", "24C02"),
        chip("spi flash", "Winbond", "W25Q64JV"),
        chip("24 EEPROM", "ST", "M24C02"),
        chip("SPI FLASH", "Macronix", "MX25L6433F"), // 5
        chip("SPI FLASH", "Winbond", "W25Q32JV"),
        chip("SPI FLASH", "Winbond", "W25Q64JV"), // duplicate
        chip("93 EEPROM", "Microchip", "93C46x8"),
        chip("SPI FLASH", "winbond", "W25Q16JV"), // 9
    }));
    EXPECT_EQ(cat.distinctTypes(), (QStringList{"SPI FLASH", "24 EEPROM", "spi flash", "93 EEPROM"}));
    EXPECT_EQ(cat.manufacturersOf(QStringLiteral("SPI FLASH")), (QStringList{"Winbond", "Macronix", "winbond"}));
    EXPECT_EQ(cat.namesOf(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond")),
              (QStringList{"W25Q64JV", "W25Q32JV"}));
    EXPECT_EQ(cat.findChip(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond"), QStringLiteral("W25Q64JV")),
              &cat.at(0));
    EXPECT_EQ(cat.findChip(QStringLiteral("SPI FLASH"), QStringLiteral("Winbond"), QStringLiteral("w25q64jv")),
              nullptr);
    EXPECT_EQ(cat.findByName(QStringLiteral("W25Q64JV")).size(), 3u);
}

TEST(ChipCatalogueQueries, FindByIdTakesTheFirstDetectableRecord)
{
    ChipCatalogue cat;
    cat.loadFromBytes(image({
        chip("24 EEPROM", "Atmel", "24C02", 0, 0),
        chip("SPI FLASH", "Winbond", "W25Q64JV", 0xEF, 0x4017),
        chip("SPI FLASH", "Winbond", "W25Q64FV", 0xEF, 0x4017),
        chip("SPI FLASH", "Winbond", "W25Q32JV", 0xEF, 0x4016),
    }));
    EXPECT_EQ(cat.findById(0xEF, 0x40, 0x17), &cat.at(1));
    EXPECT_EQ(cat.findById(0xEF, 0x40, 0x16), &cat.at(3));
    EXPECT_EQ(cat.findById(0xEF, 0x16, 0x40), nullptr);
    EXPECT_EQ(cat.findById(0x00, 0x00, 0x00), nullptr); // records with ID 0 are not detectable
    EXPECT_EQ(cat.findById(0xFF, 0xFF, 0xFF), nullptr);
}
