/*
 * Checks the Intel HEX reader at two levels: parseHexRecord, which turns one text line into a
 * HexRecord or an exact error message, and readIntelHex, which reads a whole file or QIODevice
 * into an ImageBuffer. The parameterised suites pair input text either with an expected image
 * length, held-byte count and the bytes at one probe address, or with the full error text
 * including file name and line number. Each readIntelHex case runs twice, once from a file in a
 * temporary folder and once from an in-memory QBuffer, and both runs must agree. The fault cases
 * also require that a failed read leaves the caller's image unchanged.
 */
#include "files/IntelHex.h"

#include "support/CaseName.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

#include <string>

namespace kq {
namespace {

using test::Bytes;
using test::hexRecord;

TEST(ParseHexRecord, ReadsEveryField)
{
    HexRecord r;
    QString error;
    // Fields: count 04, address 0010, type 00, data 01 02 03 04. The checksum is the two's
    // complement of the byte sum: 04+00+10+00+01+02+03+04 = 0x1E, and 0x100 - 0x1E = 0xE2.
    ASSERT_TRUE(parseHexRecord(":0400100001020304E2", r, &error)) << error.toStdString();
    EXPECT_EQ(r.byteCount, 4);
    EXPECT_EQ(r.address, 0x0010);
    EXPECT_EQ(r.recordType, 0x00);
    EXPECT_EQ(r.data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(r.checksum, 0xE2);

    // Lower-case digits and a line end with trailing blanks are part of ordinary files.
    ASSERT_TRUE(parseHexRecord(":10fff000000102030405060708090a0b0c0d0e0f89 \t\r\n", r, &error))
        << error.toStdString();
    // Address 0xFFF0 with 16 bytes ends exactly at 0xFFFF; checksum 0x89 follows from the byte sum
    // 0x277, whose low byte 0x77 gives 0x100 - 0x77.
    EXPECT_EQ(r.address, 0xFFF0);
    EXPECT_EQ(r.data.size(), 16u);
    EXPECT_EQ(r.data[15], 0x0F);
}

struct BadLine
{
    const char* line;
    const char* message;
};

class ParseHexRecordRejects : public testing::TestWithParam<BadLine>
{
};

TEST_P(ParseHexRecordRejects, WithAClearMessage)
{
    HexRecord r;
    QString error;
    // The error text is compared in full, so any change to the parser's wording, column numbering
    // or hex formatting must be mirrored in the cases below.
    EXPECT_FALSE(parseHexRecord(GetParam().line, r, &error));
    EXPECT_EQ(error.toStdString(), GetParam().message);
}

// Columns count from 1, with ':' at column 1. A record needs at least 11 characters (colon, count,
// address, type, checksum) and exactly 11 + 2 × count, so count 0x04 means 19. A blank inside that
// span is a digit error at its column, while text after a complete record is reported as trailing.
// The type 0x06 line carries a valid checksum (0x100 - 0x06 = 0xFA), so only its type is at fault.
INSTANTIATE_TEST_SUITE_P(
    Faults, ParseHexRecordRejects,
    testing::Values(BadLine{":0400100001020304E3", "record checksum is 0xE3, expected 0xE2"},
                    BadLine{"0400100001020304E2", "line does not start with ':'"},
                    BadLine{" :0400100001020304E2", "line does not start with ':'"},
                    BadLine{":04001000010G0304E2", "'G' at column 13 is not a hexadecimal digit"},
                    BadLine{":04001000010203 4E2", "character 0x20 at column 16 is not a hexadecimal digit"},
                    BadLine{":0Z00100001020304E2", "'Z' at column 3 is not a hexadecimal digit"},
                    BadLine{":0400100001020304E",
                            "byte count 0x04 does not match the line (18 characters, expected 19)"},
                    BadLine{":040010000102030405E2",
                            "byte count 0x04 does not match the line (21 characters, expected 19)"},
                    BadLine{":0400100001020304E2 junk", "unexpected text after the record at column 20"},
                    BadLine{":0400100001020304E2;", "unexpected text after the record at column 20"},
                    BadLine{":00000001F", "record is too short (length 10, at least 11 needed)"},
                    BadLine{":", "record is too short (length 1, at least 11 needed)"},
                    BadLine{"", "line is empty"}, BadLine{":00000006FA", "unknown record type 0x06"},
                    BadLine{":0100000400FB", "extended address record must hold 2 data bytes, not 1"}));

// --- readIntelHex -----------------------------------------------------------------------------

struct HexCase
{
    const char* name;
    std::string text;
    // One past the highest address written: a single 4-byte record at 0x10 gives 0x14.
    std::uint64_t length;   // expected image length
    std::uint64_t dataSize; // bytes actually held
    std::uint64_t probe;    // an address to look at
    // Addresses never written read back as 0xFF, and so does a probe past the end of the image, as
    // the no-data case shows.
    Bytes atProbe;          // the bytes expected there
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadIntelHex : public testing::TestWithParam<HexCase>
{
protected:
    // Each test instance gets its own temporary folder, which is removed when the fixture is
    // destroyed.
    QTemporaryDir m_dir;
};

TEST_P(ReadIntelHex, PlacesDataWhereTheRecordsSay)
{
    const HexCase& c = GetParam();
    const QString path = m_dir.filePath("image.hex");
    ASSERT_TRUE(test::writeFile(path, QByteArray::fromStdString(c.text)));
    ImageBuffer image;
    QString error;
    ASSERT_TRUE(readIntelHex(path, image, &error)) << error.toStdString();
    EXPECT_EQ(image.length(), c.length);
    EXPECT_EQ(image.dataSize(), c.dataSize);
    // An empty atProbe, as in the empty-file case, makes this a zero-length copy.
    Bytes at(c.atProbe.size());
    image.copyOut(c.probe, at.data(), at.size());
    EXPECT_EQ(at, c.atProbe);

    // The same bytes from memory read the same image.
    QByteArray bytes = QByteArray::fromStdString(c.text);
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    ImageBuffer fromMemory;
    // The device overload takes the name used in messages separately, because a buffer has no file
    // name of its own.
    ASSERT_TRUE(readIntelHex(device, QStringLiteral("image.hex"), fromMemory, &error)) << error.toStdString();
    EXPECT_EQ(fromMemory.length(), image.length());
    EXPECT_EQ(fromMemory.toBytes(), image.toBytes());
}

// End-of-file record: type 01, no data, checksum 0x100 - 0x01 = 0xFF.
const std::string kEof = ":00000001FF\n";

// Extended linear (04) sets the upper 16 address bits: base 0x0001 makes offset 0x10 land at
// 0x10010. Extended segment (02) multiplies its value by 16: 0x1000 gives base 0x10000 and 0x0012
// gives 0x120, so offset 3 lands at 0x123. Start-address types 03 and 05 move nothing, and records
// after the end-of-file record still load. Base 0x7FFF0000 gives length 0x7FFF0004 while only 4
// bytes are held. Data may end exactly at 0x100000000: base 0xFFFF0000 plus offset 0xFFFE plus 2
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadIntelHex,
    testing::Values(
        HexCase{"OneRecordAt0x10", ":0400100001020304E2", 0x14, 4, 0x0E, {0xFF, 0xFF, 1, 2, 3, 4}},
        HexCase{"NoDataRecordsGiveEmptyImage", kEof, 0, 0, 0, {0xFF}}, HexCase{"EmptyFile", "", 0, 0, 0, {}},
        HexCase{"BlankLinesCrlfAndTrailingBlanks",
                "\r\n" + hexRecord(0, 0, {0xAA}) + "  \r\n\r\n\t\n" + hexRecord(0, 1, {0xBB}) + "\r\n" +
                    kEof + "\n\n",
                2,
                2,
                0,
                {0xAA, 0xBB}},
        HexCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF" + hexRecord(0, 0, {0x5A}) + "\n", 1, 1, 0, {0x5A}},
        HexCase{"RecordAfterEndOfFileStillLoads",
                hexRecord(0, 0, {1}) + "\n" + kEof + hexRecord(0, 4, {2}) + "\n",
                5,
                2,
                0,
                {1, 0xFF, 0xFF, 0xFF, 2}},
        HexCase{"GapsReadAsFF",
                hexRecord(0, 0x00, {1, 2}) + "\n" + hexRecord(0, 0x08, {3}) + "\n",
                9,
                3,
                0,
                {1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3}},
        HexCase{"LaterRecordOverwritesEarlier",
                hexRecord(0, 0, {1, 2, 3, 4}) + "\n" + hexRecord(0, 1, {9, 9}) + "\n",
                4,
                4,
                0,
                {1, 9, 9, 4}},
        HexCase{"ExtendedLinearAddressMovesData",
                hexRecord(4, 0, {0x00, 0x01}) + "\n:0400100001020304E2\n" + kEof,
                0x10014,
                4,
                0x10010,
                {1, 2, 3, 4}},
        HexCase{"ExtendedSegmentAddressMovesData",
                hexRecord(2, 0, {0x10, 0x00}) + "\n:0400100001020304E2\n" + kEof,
                0x10014,
                4,
                0x1000E,
                {0xFF, 0xFF, 1, 2, 3, 4}},
        HexCase{"SegmentBaseIsValueTimes16",
                hexRecord(2, 0, {0x00, 0x12}) + "\n" + hexRecord(0, 0x0003, {7}) + "\n",
                0x124,
                1,
                0x123,
                {7}},
        HexCase{"LinearBaseBackToZero",
                hexRecord(4, 0, {0x00, 0x02}) + "\n" + hexRecord(0, 0, {5}) + "\n" + hexRecord(4, 0, {0, 0}) +
                    "\n" + hexRecord(0, 0, {6}) + "\n",
                0x20001,
                2,
                0,
                {6}},
        HexCase{"StartAddressRecordsAreIgnored",
                hexRecord(3, 0, {0x12, 0x34, 0x56, 0x78}) + "\n" + hexRecord(5, 0, {0, 0, 0x80, 0}) + "\n" +
                    hexRecord(0, 2, {0x42}) + "\n",
                3,
                1,
                2,
                {0x42}},
        HexCase{"HighLinearAddressIsSparse",
                hexRecord(4, 0, {0x7F, 0xFF}) + "\n" + hexRecord(0, 0, {1, 2, 3, 4}) + "\n",
                0x7FFF0004,
                4,
                0x7FFF0000,
                {1, 2, 3, 4}},
        HexCase{"DataEndingExactlyAtFourGiB",
                hexRecord(4, 0, {0xFF, 0xFF}) + "\n" + hexRecord(0, 0xFFFE, {1, 2}) + "\n",
                0x100000000ull,
                2,
                0xFFFFFFFEull,
                {1, 2}},
        HexCase{"RecordCrossing64KiBContinuesLinearly",
                hexRecord(0, 0xFFFF, {1, 2}) + "\n",
                0x10001,
                2,
                0xFFFF,
                {1, 2}}),
    test::CaseName());

// Builds large inputs by concatenation; reserving first keeps the 150000-fold case to one
// allocation.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    out.reserve(text.size() * std::size_t(times));
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

struct HexFault
{
    const char* name;
    std::string text;
    const char* message;
};

void PrintTo(const HexFault& c, std::ostream* os)
{
    *os << c.name;
}

class ReadIntelHexFault : public testing::TestWithParam<HexFault>
{
protected:
    QTemporaryDir m_dir;
};

TEST_P(ReadIntelHexFault, NamesFileAndLineAndKeepsTheOldImage)
{
    const HexFault& c = GetParam();
    const QString path = m_dir.filePath("bad.hex");
    ASSERT_TRUE(test::writeFile(path, QByteArray::fromStdString(c.text)));
    ImageBuffer image;
    // Existing contents: a failed read must leave exactly these bytes, not a partial load.
    const Bytes old{0xC0, 0xFF, 0xEE};
    image.write(0, old.data(), old.size());
    QString error;
    EXPECT_FALSE(readIntelHex(path, image, &error));
    // The prefix is the file name without its folder, followed by the 1-based line number, even
    // though path is a full path into the temporary folder.
    EXPECT_EQ(error.toStdString(), c.message);
    EXPECT_EQ(image.toBytes(), old);

    // The same bytes from memory, named like the file: the same message, the image kept.
    QByteArray bytes = QByteArray::fromStdString(c.text);
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QString memoryError;
    EXPECT_FALSE(readIntelHex(device, QStringLiteral("bad.hex"), image, &memoryError));
    // Naming the device bad.hex must give a message identical to the one from the file read.
    EXPECT_EQ(memoryError, error);
    EXPECT_EQ(image.toBytes(), old);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadIntelHexFault,
    testing::Values(
        HexFault{"BadChecksumOnLine3", hexRecord(0, 0, {1}) + "\n\n:0400100001020304E3\n" + kEof,
                 "bad.hex:3: record checksum is 0xE3, expected 0xE2"},
        HexFault{"LineWithoutColon", hexRecord(0, 0, {1}) + "\r\nhello\r\n",
                 "bad.hex:2: line does not start with ':'"},
        HexFault{"NonHexDigit", ":04001000010x0304E2\n",
                 "bad.hex:1: 'x' at column 13 is not a hexadecimal digit"},
        HexFault{"CountLargerThanLine", ":0500100001020304E2\n",
                 "bad.hex:1: byte count 0x05 does not match the line (19 characters, expected 21)"},
        HexFault{"TrailingGarbage", kEof + ":0400100001020304E2 ;comment\n",
                 "bad.hex:2: unexpected text after the record at column 20"},
        HexFault{"TooShort", ":0000\n", "bad.hex:1: record is too short (length 5, at least 11 needed)"},
        HexFault{"UnknownType", hexRecord(0, 0, {1}) + "\n" + hexRecord(7, 0, {}) + "\n",
                 "bad.hex:2: unknown record type 0x07"},
        HexFault{"DataPastFourGiB",
                 hexRecord(4, 0, {0xFF, 0xFF}) + "\n" + hexRecord(0, 0xFFFE, {1, 2, 3}) + "\n",
                 "bad.hex:2: 3 bytes at 0xFFFFFFFE run past the 4 GiB address space"},
        // Far more text than the reader takes in one block: the count must run on across blocks.
        HexFault{"LineNumberCountsAcrossReadBlocks",
                 repeated(hexRecord(0, 0, {1}) + "\r\n", 150000) + "\n:0000\n",
                 "bad.hex:150002: record is too short (length 5, at least 11 needed)"},
        HexFault{"BareCarriageReturnsAreNotLineEnds",
                 hexRecord(0, 0, {1}) + "\r" + hexRecord(0, 1, {2}) + "\r",
                 "bad.hex:1: unexpected text after the record at column 14"}),
    test::CaseName());

TEST(ReadIntelHexFile, MissingFileIsAnError)
{
    QTemporaryDir dir;
    ImageBuffer image;
    QString error;
    EXPECT_FALSE(readIntelHex(dir.filePath("absent.hex"), image, &error));
    // Only the start of the message, the bare file name and the open failure, is checked; the rest
    // of the text is not.
    EXPECT_TRUE(error.startsWith("absent.hex: cannot open the file")) << error.toStdString();
}

} // namespace
} // namespace kq
