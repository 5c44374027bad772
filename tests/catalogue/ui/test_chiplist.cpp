/*
 * Checks the chip list pipeline. ChipListParser reads a text list of profiles and chip lines into
 * records, ChipCatalogue encodes and loads them, and the mkdevicedat tool writes them to the
 * device.dat the program loads. The GeneratedCatalogue tests load the built device.dat and check
 * its content and ID lookups, and one test reparses chips.txt and compares bytes so a stale file
 * fails. The parser tests feed small texts after three profile lines, covering every column, every
 * error message with its line number, and the tool's exit code and output file.
 */
#include "catalogue/ChipCatalogue.h"
#include "tools/ChipListParser.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace kq;
using test::readFile;
using test::writeFile;

namespace {

// device.dat in the folder of the built test binaries.
QString generatedCatalogue()
{
    return QDir(test::binDir()).filePath(QStringLiteral("device.dat"));
}

QString chipList()
{
    return QDir(test::sourceDir()).filePath(QStringLiteral("resources/chips/chips.txt"));
}

// The generated catalogue as the program reads it.
class GeneratedCatalogue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fails every test in this group when device.dat cannot be loaded, naming the path.
        ASSERT_TRUE(m_catalogue.loadCatalogue(generatedCatalogue())) << generatedCatalogue().toStdString();
    }

    ChipCatalogue m_catalogue;
};

TEST_F(GeneratedCatalogue, HoldsAtLeast400ChipsOfTheFiveFamiliesInTheirOrder)
{
    // A file size of exactly count times kRecordSize means the file holds records only, with no
    // header and no partial record.
    EXPECT_GE(m_catalogue.count(), 400u);
    EXPECT_EQ(readFile(generatedCatalogue()).size(),
              qsizetype(m_catalogue.count() * ChipCatalogue::kRecordSize));
    // The five families appear in this order, with no other type among them.
    EXPECT_EQ(m_catalogue.distinctTypes(),
              QStringList({"SPI FLASH", "24 EEPROM", "25 EEPROM", "93 EEPROM", "HOPPING CODE"}));
}

TEST_F(GeneratedCatalogue, EveryChipHasWholePagesAndEveryFlashCanBeDetected)
{
    for (const ChipRecord& r : m_catalogue.records()) {
        SCOPED_TRACE(r.chipName.toStdString());
        // ASSERT before the modulo, because a zero page size would divide by zero.
        ASSERT_GT(r.pageSize, 0u);
        EXPECT_EQ(r.capacity % r.pageSize, 0u);
        // Only SPI flash chips carry a manufacturer ID; every other family must leave it 0.
        if (r.family() == ChipFamily::SpiFlash)
            EXPECT_NE(r.manufacturerId, 0u);
        else
            EXPECT_EQ(r.manufacturerId, 0u);
    }
}

TEST_F(GeneratedCatalogue, WinbondW25Q64HasThreeSecurityRegisters)
{
    for (const char* name : {"W25Q64JV", "W25Q64FV"}) {
        const ChipRecord* r = m_catalogue.findChip("SPI FLASH", "Winbond", name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->capacity, 8u * 1024 * 1024);
        EXPECT_EQ(r->pageSize, 256u);
        EXPECT_EQ(r->otpAddress, 0x1000u);
        EXPECT_EQ(r->otpSize, 768u);
        EXPECT_EQ(r->paramDword, 0x1000u);
        EXPECT_EQ(r->paramWord, 3u);
        EXPECT_EQ(r->manufacturerId, 0xEFu);
        EXPECT_EQ(r->deviceId, 0x4017u);
        // Erase, program and read the registers by address.
        EXPECT_EQ(r->paramBytes[5], 0x44);
        EXPECT_EQ(r->paramBytes[6], 0x42);
        EXPECT_EQ(r->paramBytes[7], 0x48);
        EXPECT_EQ(r->paramBytes[8], 1);
    }
}

TEST_F(GeneratedCatalogue, DetectionListsEveryChipSharingAnIdTheFirstAsDefault)
{
    struct Shared
    {
        std::uint8_t id0, id1, id2;
        QStringList names; // every chip with the ID, in catalogue order
    };
    // Each ID is three bytes: 0xEF, 0x40, 0x17 corresponds to manufacturerId 0xEF and deviceId
    // 0x4017, as in the W25Q64 test above.
    const Shared cases[] = {
        {0x1F, 0x45, 0x01, {"AT25DF081A", "AT26DF081A"}},
        {0x1C, 0x30, 0x13, {"EN25Q40A", "EN25Q40"}},
        {0xEF, 0x40, 0x17, {"W25Q64JV", "W25Q64FV", "W25Q64CV", "W25Q64BV"}},
        {0xC2,
         0x20,
         0x17,
         {"MX25L6433F", "MX25L6406E", "MX25L6408E", "MX25L6405D", "MX25L6445E", "MX25L6473F"}},
        {0x1F, 0x84, 0x01, {"AT25SF041"}}, // an ID of one chip only
        {0xEF, 0x40, 0x10, {}},            // no chip has it
    };
    for (const Shared& c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(' ')).toStdString());
        const std::vector<const ChipRecord*> all = m_catalogue.findAllById(c.id0, c.id1, c.id2);
        QStringList names;
        for (const ChipRecord* r : all)
            names << r->chipName;
        EXPECT_EQ(names, c.names);
        // Ascending pointers mean catalogue order, given that the records are held in one array.
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end())) << "catalogue order";
        // The single answer stays the first candidate.
        EXPECT_EQ(m_catalogue.findById(c.id0, c.id1, c.id2), all.empty() ? nullptr : all.front());
    }
}

TEST_F(GeneratedCatalogue, MicrowireEntriesNameTheirOrganisation)
{
    int entries = 0;
    for (const ChipRecord& r : m_catalogue.records()) {
        if (r.family() != ChipFamily::Eeprom93)
            continue;
        ++entries;
        SCOPED_TRACE(r.chipName.toStdString());
        // The name must end in x plus paramWord; for example, paramWord 16 requires the suffix
        // x16.
        EXPECT_TRUE(r.chipName.endsWith(QStringLiteral("x%1").arg(r.paramWord)));
        EXPECT_FALSE(r.chipName.contains(QLatin1Char(' ')));
    }
    EXPECT_GT(entries, 0);
    // One part in both organisations: the same 128-byte capacity, told apart by paramDword, 7 for
    // x8 and 6 for x16.
    const ChipRecord* x8 = m_catalogue.findChip("93 EEPROM", "Microchip", "93LC46x8");
    const ChipRecord* x16 = m_catalogue.findChip("93 EEPROM", "Microchip", "93LC46x16");
    ASSERT_TRUE(x8 && x16);
    EXPECT_EQ(x8->capacity, 128u);
    EXPECT_EQ(x16->capacity, 128u);
    EXPECT_EQ(x8->paramDword, 7u);
    EXPECT_EQ(x16->paramDword, 6u);
}

TEST_F(GeneratedCatalogue, ListsTheFiveEncoders)
{
    // All five encoders share one shape: 24 bytes in one 24-byte page, paramWord 12, and no OTP
    // area.
    for (const char* name : {"HCS101", "HCS200", "HCS201", "HCS300", "HCS301"}) {
        const ChipRecord* r = m_catalogue.findChip("HOPPING CODE", "Microchip", name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->capacity, 24u);
        EXPECT_EQ(r->pageSize, 24u);
        EXPECT_EQ(r->paramWord, 12u);
        EXPECT_EQ(r->otpSize, 0u);
    }
}

// A stale device.dat (chips.txt edited, generator not rerun) must not pass unnoticed.
TEST(ChipList, GeneratedCatalogueMatchesTheChipList)
{
    // An empty read means a wrong path or missing build output; the asserts below name the path.
    const QByteArray list = readFile(chipList());
    const QByteArray generated = readFile(generatedCatalogue());
    ASSERT_FALSE(list.isEmpty()) << chipList().toStdString();
    ASSERT_FALSE(generated.isEmpty()) << generatedCatalogue().toStdString();
    ChipListParser parser;
    ASSERT_TRUE(parser.parse(QString::fromUtf8(list), QStringLiteral("chips.txt")))
        << parser.errors().join(QLatin1Char('\n')).toStdString();
    QByteArray expected;
    // Encoding the parsed records in order must reproduce device.dat byte for byte.
    for (const ChipRecord& r : parser.records())
        expected += ChipCatalogue::encodeRecord(r);
    EXPECT_TRUE(expected == generated);
}

constexpr char kProfiles[] = "profile spi     03 02 C7 06 05 00 00 00 00 00 00 00 01 00 00 00\n"
                             "profile secreg  03 02 C7 06 05 44 42 48 01 00 00 00 01 00 00 00\n"
                             "profile i2c     A0 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";

TEST(ChipListParser, ReadsEveryColumnAndNumberForm)
{
    // Columns are type, manufacturer, name, capacity, page size, paramWord, paramDword, OTP, ID
    // and profile, split on |. A # starts a comment, also at the end of a line, and blank lines
    // are skipped.
    const QString text =
        QString::fromLatin1(kProfiles) +
        "# a comment line\n"
        "\n"
        "SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0x1000 | 768@0x1000 | EF4017 | secreg  # trailing\n"
        "24 EEPROM | ST | M24C16 | 2K | 16 | 3:1 | 5000 | - | - | i2c\n"
        "HOPPING CODE | Microchip | HCS301 | 24 | 24 | 12 | 50 | - | - | -\n";
    ChipListParser parser;
    ASSERT_TRUE(parser.parse(text, "t.txt")) << parser.errors().join('\n').toStdString();
    ASSERT_EQ(parser.records().size(), 3u);

    const ChipRecord& flash = parser.records()[0];
    EXPECT_EQ(flash.typeName, QLatin1String("SPI FLASH"));
    EXPECT_EQ(flash.manufacturer, QLatin1String("Winbond"));
    EXPECT_EQ(flash.chipName, QLatin1String("W25Q64JV"));
    // 8M is 8 * 1024 * 1024, and 2K below is 2048: the suffixes are binary multiples.
    EXPECT_EQ(flash.capacity, 8u * 1024 * 1024);
    EXPECT_EQ(flash.pageSize, 256u);
    EXPECT_EQ(flash.paramWord, 3u);
    EXPECT_EQ(flash.paramDword, 0x1000u);
    // 768@0x1000 splits into otpSize 768 and otpAddress 0x1000.
    EXPECT_EQ(flash.otpSize, 768u);
    EXPECT_EQ(flash.otpAddress, 0x1000u);
    // EF4017 splits into manufacturerId 0xEF and deviceId 0x4017.
    EXPECT_EQ(flash.manufacturerId, 0xEFu);
    EXPECT_EQ(flash.deviceId, 0x4017u);
    // The named profile's 16 bytes fill paramBytes; byte 5 of secreg is 0x44.
    EXPECT_EQ(flash.paramBytes[5], 0x44);

    const ChipRecord& eeprom = parser.records()[1];
    EXPECT_EQ(eeprom.capacity, 2048u);
    // 3:1 packs high:low into 0x0301, and a bare 5000 is decimal.
    EXPECT_EQ(eeprom.paramWord, 0x0301u);
    EXPECT_EQ(eeprom.paramDword, 5000u);
    EXPECT_EQ(eeprom.paramBytes[0], 0xA0);
    EXPECT_EQ(eeprom.manufacturerId, 0u);

    const ChipRecord& encoder = parser.records()[2];
    // A - in the profile column leaves all 16 bytes zero.
    EXPECT_EQ(encoder.paramBytes, (std::array<std::uint8_t, 16>{}));
}

// One malformed line, and a fragment its error message must contain.
struct BadLine
{
    const char* line;
    const char* expected;
};

class ChipListParserErrors : public ::testing::TestWithParam<BadLine>
{
};

// Each bad line follows the three profile lines, so its fault is reported at line 4.
TEST_P(ChipListParserErrors, NamesFileLineAndFault)
{
    const QString text = QString::fromLatin1(kProfiles) + QString::fromLatin1(GetParam().line) + "\n";
    ChipListParser parser;
    EXPECT_FALSE(parser.parse(text, "chips.txt"));
    // Exactly one message: one bad line must not set off a cascade of errors.
    ASSERT_EQ(parser.errors().size(), 1) << parser.errors().join('\n').toStdString();
    const QString error = parser.errors().front();
    EXPECT_TRUE(error.startsWith(QLatin1String("chips.txt:4: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(GetParam().expected))) << error.toStdString();
    // A failed line adds no record.
    EXPECT_TRUE(parser.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChipListParserErrors,
    ::testing::Values(
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | EF4017 | winbond",
                "unknown profile \"winbond\""},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8Q | 256 | 3 | 0 | - | EF4017 | spi",
                "capacity: bad number \"8Q\""},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 5000M | 256 | 3 | 0 | - | EF4017 | spi",
                "capacity: bad number"},
        BadLine{"SPI FLASH | Winbond Electronics Corporation Taiwan | W25Q64JV | 8M | 256 | 3 | 0 | - | "
                "EF4017 | spi",
                "manufacturer \"Winbond Electronics Corporation Taiwan\" must have 1 to 31 characters"},
        BadLine{
            "SPI FLASH | Winbond | W25Q64JVSIQ-TR-AND-A-VERY-LONG-NAME | 8M | 256 | 3 | 0 | - | EF4017 | spi",
            "must have 1 to 31 characters"},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 1000 | 256 | 3 | 0 | - | EF4017 | spi",
                "capacity 1000 is not a multiple of the page size 256"},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | 768@0x1000 | EF4017 | spi",
                "OTP fields inconsistent"},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0x1000 | - | EF4017 | secreg",
                "OTP fields inconsistent"},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0x80 | 768@0x1000 | EF4017 | secreg",
                "register step 0x80"},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | 768 | EF4017 | spi",
                "otp: expected - or SIZE@ADDRESS"},
        BadLine{"24 EEPROM | ST | M24C02 | 256 | 16 | 0:1 | 5000 | 64@0 | - | i2c",
                "only SPI FLASH chips have an OTP area"},
        BadLine{"spi flash | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | EF4017 | spi",
                "unknown type \"spi flash\""},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | EF4017", "expected 10 columns"},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | - | spi", "needs its JEDEC ID"},
        BadLine{"SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | EF40 | spi",
                "id: expected - or six hex digits"},
        BadLine{"24 EEPROM | ST | M24C02 | 256 | 16 | 0:1 | 5000 | - | 204012 | i2c",
                "only SPI FLASH chips answer an ID"},
        BadLine{"SPI FLASH | Winbond | W25Q256JV | 32M | 256 | 3 | 0 | - | EF4019 | spi",
                "needs 4 address bytes"},
        BadLine{"24 EEPROM | ST | M24C16 | 2K | 16 | 0:1 | 5000 | - | - | i2c", "needs more address bits"},
        BadLine{"24 EEPROM | ST | M24C16 | 2K | 16 | 0x10001 | 5000 | - | - | i2c", "does not fit 16 bits"},
        BadLine{"HOPPING CODE | Microchip | HCS301 | 32 | 32 | 12 | 50 | - | - | -", "capacity 24, page 24"},
        BadLine{"profile short 03 02 C7", "exactly 16 bytes"},
        BadLine{"profile spi 03 02 C7 06 05 00 00 00 00 00 00 00 01 00 00 00", "defined twice"},
        BadLine{"profile odd 03 02 C7 06 05 00 00 00 00 00 00 00 01 00 00 0G", "not two hex digits"},
        BadLine{"W25Q64JV 8M 256", "neither a profile line nor a chip line"}));

TEST(ChipListParser, ReportsEveryBadLineAndKeepsTheGoodOnes)
{
    const QString text = QString::fromLatin1(kProfiles) +
                         "SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | EF4017 | spi\n"
                         "SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | EF4017 | spi\n"
                         "SPI FLASH | Winbond | W25Q32JV | 4M | 256 | 3 | 0 | - | EF4016 | nosuch\n";
    ChipListParser parser;
    EXPECT_FALSE(parser.parse(text, "chips.txt"));
    ASSERT_EQ(parser.errors().size(), 2);
    EXPECT_TRUE(parser.errors()[0].startsWith("chips.txt:5: ")) << parser.errors()[0].toStdString();
    EXPECT_TRUE(parser.errors()[0].contains("listed twice"));
    EXPECT_TRUE(parser.errors()[1].startsWith("chips.txt:6: "));
    ASSERT_EQ(parser.records().size(), 1u);
}

// The generator as the build runs it: a faulty list names the fault and leaves no output behind.
TEST(MkDeviceDat, WritesRecordsOrNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tool = QDir(test::binDir()).filePath(QStringLiteral("mkdevicedat"));
    const QString good = dir.filePath("good.txt");
    const QString bad = dir.filePath("bad.txt");
    ASSERT_TRUE(writeFile(good, QByteArray(kProfiles) +
                                    "SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | EF4017 | spi\n"
                                    "24 EEPROM | ST | M24C02 | 256 | 16 | 0:1 | 5000 | - | - | i2c\n"));
    ASSERT_TRUE(
        writeFile(bad, QByteArray(kProfiles) +
                           "SPI FLASH | Winbond | W25Q64JV | 8M | 256 | 3 | 0 | - | EF4017 | nosuch\n"));

    // Runs the tool on the good list in the temporary folder, writing good.dat beside it.
    const test::RunResult goodRun =
        test::runProgram(tool, {good, dir.filePath("good.dat")}, dir.path(), 30000);
    ASSERT_TRUE(goodRun.finished) << tool.toStdString();
    EXPECT_EQ(goodRun.exitCode, 0) << goodRun.err.toStdString();
    ChipCatalogue catalogue;
    // The output loads as a catalogue holding both records in list order.
    ASSERT_TRUE(catalogue.loadCatalogue(dir.filePath("good.dat")));
    ASSERT_EQ(catalogue.count(), 2u);
    EXPECT_EQ(catalogue.at(1).chipName, QLatin1String("M24C02"));

    const test::RunResult badRun = test::runProgram(tool, {bad, dir.filePath("bad.dat")}, dir.path(), 30000);
    ASSERT_TRUE(badRun.finished);
    // A faulty list gives exit code 1 and a file:line message on the error output, and no bad.dat
    // is written.
    EXPECT_EQ(badRun.exitCode, 1);
    EXPECT_TRUE(badRun.err.contains("bad.txt:4: unknown profile \"nosuch\"")) << badRun.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("bad.dat")));
}

} // namespace
