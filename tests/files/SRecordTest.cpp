/*
 * Tests S-record handling at four levels: parsing a single line, reading a whole file or device
 * into an ImageBuffer, saving an image and reading it back, and loading into a DataBuffer through
 * a buffer setting. Records are built with the local sRecord helper, which computes its own
 * checksum so the code under test does not check itself. Fault cases require the exact message,
 * prefixed with the file name and 1-based line number. A failed read must leave the target image
 * or buffer as it was. The format chosen from a file name's extension is tested here too.
 */
#include "files/ImageFile.h"
#include "files/SRecord.h"

#include "buffer/DataBuffer.h"
#include "support/CaseName.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <string>

namespace kq {
namespace {

using test::Bytes;

/// One S-record without its line end; the checksum is computed here, not by the code under test.
std::string sRecord(unsigned type, std::uint32_t address, const Bytes& data)
{
    // Address width in bytes for each type digit 0 to 9. type must lie in that range because it
    // indexes this table.
    static const int kWidth[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
    const int width = kWidth[type];
    std::string line = "S" + std::to_string(type);
    unsigned sum = 0;
    auto put = [&](unsigned b) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b & 0xFF);
        line += digits;
        sum += b & 0xFF;
    };
    // The byte count covers the address, the data and the checksum byte. For example, type 1 with
    // four data bytes gives 2 + 4 + 1 = 7.
    put(unsigned(width + 1 + int(data.size())));
    // The address goes out most significant byte first. put keeps only the low 8 bits, so shifting
    // by 8*i picks each byte; for example, type 2 with 0x123456 writes 12, 34, 56.
    for (int i = width - 1; i >= 0; --i)
        put(address >> (8 * i));
    for (std::uint8_t b : data)
        put(b);
    // The checksum is the ones' complement of the low byte of the sum of count, address and data
    // bytes. For S9 address 0: 0x03 + 0x00 + 0x00 = 0x03, giving 0xFC.
    put(~sum);
    return line;
}

TEST(ParseSRecord, ReadsEveryField)
{
    SRecord r;
    QString error;
    // Count 0x13 = 2 address bytes + 16 data + 1 checksum. The checksum is the complement of 0x13
    // + 0x10 + 0x78 (the sum of 0x00 through 0x0F) = 0x9B, which is 0x64.
    ASSERT_TRUE(parseSRecord("S1130010000102030405060708090A0B0C0D0E0F64", r, &error)) << error.toStdString();
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.byteCount, 0x13);
    EXPECT_EQ(r.address, 0x0010u);
    EXPECT_EQ(r.data.size(), 16u);
    EXPECT_EQ(r.data[15], 0x0F);
    EXPECT_EQ(r.checksum, 0x64);

    // The address widens with the type; lower-case digits and trailing blanks are ordinary.
    ASSERT_TRUE(parseSRecord("S2060123450a0b7b \t\r\n", r, &error)) << error.toStdString();
    EXPECT_EQ(r.address, 0x012345u);
    EXPECT_EQ(r.data, (Bytes{0x0A, 0x0B}));
    ASSERT_TRUE(parseSRecord(sRecord(3, 0x89ABCDEF, {7}), r, &error)) << error.toStdString();
    EXPECT_EQ(r.address, 0x89ABCDEFu);
    // An S5 record carries its value in the address field, so address reads 3 and no data is
    // expected.
    ASSERT_TRUE(parseSRecord("S5030003F9", r, &error)) << error.toStdString();
    EXPECT_EQ(r.address, 3u);
    // Header data passes through as raw bytes, including blanks and zero bytes.
    ASSERT_TRUE(parseSRecord("S00F000068656C6C6F202020202000003C", r, &error)) << error.toStdString();
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), std::string("hello     \0\0", 12));
}

// One line that parseSRecord must refuse, paired with the exact error text it must give.
struct BadLine
{
    const char* line;
    const char* message;
};

class ParseSRecordRejects : public testing::TestWithParam<BadLine>
{
};

// Parsing must fail and set the error to exactly the expected message, which shows the order in
// which checks fire.
TEST_P(ParseSRecordRejects, WithAClearMessage)
{
    SRecord r;
    QString error;
    EXPECT_FALSE(parseSRecord(GetParam().line, r, &error));
    EXPECT_EQ(error.toStdString(), GetParam().message);
}

// Columns are counted from 1. The expected line length is 4 + 2 × count, so 0x03 needs 10
// characters and 0xFF needs 514. Once the count digits are readable, a length mismatch is reported
// instead of "too short" ("S903" against "S90"). The smallest valid count is the address width
// plus one checksum byte.
INSTANTIATE_TEST_SUITE_P(
    Faults, ParseSRecordRejects,
    testing::Values(
        BadLine{"S9030000FD", "record checksum is 0xFD, expected 0xFC"}, BadLine{"", "line is empty"},
        BadLine{":0400100001020304E2", "line does not start with 'S'"},
        BadLine{"s9030000FC", "line does not start with 'S'"},
        BadLine{" S9030000FC", "line does not start with 'S'"},
        BadLine{"S", "record is too short (length 1, at least 10 needed)"},
        BadLine{"S4030000FC", "unknown record type S4"},
        BadLine{"SX030000FC", "'X' at column 2 is not a record type digit"},
        BadLine{"S903", "byte count 0x03 does not match the line (4 characters, expected 10)"},
        BadLine{"S90", "record is too short (length 3, at least 10 needed)"},
        BadLine{"S9G30000FC", "'G' at column 3 is not a hexadecimal digit"},
        BadLine{"S9030Z00FC", "'Z' at column 6 is not a hexadecimal digit"},
        BadLine{"S90300 0FC", "character 0x20 at column 7 is not a hexadecimal digit"},
        BadLine{"S9030000F", "byte count 0x03 does not match the line (9 characters, expected 10)"},
        BadLine{"S9030000FC00", "byte count 0x03 does not match the line (12 characters, expected 10)"},
        BadLine{"S9030000FC ;note", "unexpected text after the record at column 11"},
        // The count must at least cover the address and the checksum.
        BadLine{"S1020000FD", "byte count 0x02 is too small for an S1 record (at least 0x03)"},
        BadLine{"S3040000000000", "byte count 0x04 is too small for an S3 record (at least 0x05)"},
        // A count larger than the line: the longest record (255) on a short line.
        BadLine{"S1FF0000FF", "byte count 0xFF does not match the line (10 characters, expected 514)"},
        BadLine{"S5040003AA4E", "an S5 record holds no data, but this one has 1 byte"},
        BadLine{"S9050000AABB95", "an S9 record holds no data, but this one has 2 bytes"}));

// --- readSRecord --------------------------------------------------------------------------------

struct SRecCase
{
    // Used by PrintTo and test::CaseName to name each instantiated case.
    const char* name;
    std::string text;
    std::uint64_t length;   // expected image length
    std::uint64_t dataSize; // bytes actually held
    std::uint64_t probe;    // an address to look at
    Bytes atProbe;          // the bytes expected there
};

// googletest calls this to print a parameter; printing only the name keeps failure output short.
void PrintTo(const SRecCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadSRecord : public test::TempFolderTest, public testing::WithParamInterface<SRecCase>
{
};

// The same text is read once from a file on disk and once from a QBuffer, and both must give the
// same image.
TEST_P(ReadSRecord, PlacesDataWhereTheRecordsSay)
{
    const SRecCase& c = GetParam();
    writeFile("image.s19", QByteArray::fromStdString(c.text));
    ImageBuffer image;
    QString error;
    // Length is the highest address written plus one. dataSize counts only the bytes held, so a
    // sparse image can be long but small.
    ASSERT_TRUE(readSRecord(path("image.s19"), image, &error)) << error.toStdString();
    EXPECT_EQ(image.length(), c.length);
    EXPECT_EQ(image.dataSize(), c.dataSize);
    Bytes at(c.atProbe.size());
    image.copyOut(c.probe, at.data(), at.size());
    EXPECT_EQ(at, c.atProbe);

    // The same bytes from memory read the same image.
    QByteArray bytes = QByteArray::fromStdString(c.text);
    // The QBuffer reads straight from bytes, which must outlive it.
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    ImageBuffer fromMemory;
    ASSERT_TRUE(readSRecord(device, QStringLiteral("image.s19"), fromMemory, &error)) << error.toStdString();
    EXPECT_EQ(fromMemory.length(), image.length());
    EXPECT_EQ(fromMemory.dataSize(), image.dataSize());
    // Compared where the data is, not as a whole: a sparse image may span 4 GiB.
    fromMemory.copyOut(c.probe, at.data(), at.size());
    EXPECT_EQ(at, c.atProbe);
}

// A header record and an S9 end record with address 0, shared by several cases.
const std::string kHeader = "S00600004844521B\n";
const std::string kEnd = "S9030000FC\n";

INSTANTIATE_TEST_SUITE_P(
    Files, ReadSRecord,
    testing::Values(
        SRecCase{"S1WithHeaderCountAndEnd",
                 kHeader + sRecord(1, 0x10, {1, 2, 3, 4}) + "\n" + sRecord(5, 1, {}) + "\n" + kEnd,
                 0x14,
                 4,
                 0x0E,
                 {0xFF, 0xFF, 1, 2, 3, 4}},
        SRecCase{"EmptyFile", "", 0, 0, 0, {}},
        SRecCase{"HeaderAndEndOnly", kHeader + "S5030000FC\n" + kEnd, 0, 0, 0, {0xFF}},
        SRecCase{"S2PlacesAt24Bits",
                 sRecord(2, 0x123456, {0xAB}) + "\n" + sRecord(8, 0x123456, {}) + "\n",
                 0x123457,
                 1,
                 0x123456,
                 {0xAB}},
        SRecCase{"S3HighAddressIsSparse",
                 sRecord(3, 0x7FFF0000, {1, 2, 3, 4}) + "\n" + sRecord(7, 0, {}) + "\n",
                 0x7FFF0004,
                 4,
                 0x7FFF0000,
                 {1, 2, 3, 4}},
        SRecCase{"S3EndingExactlyAtFourGiB",
                 sRecord(3, 0xFFFFFFFE, {1, 2}) + "\n",
                 0x100000000ull,
                 2,
                 0xFFFFFFFEull,
                 {1, 2}},
        SRecCase{"MixedTypesInOneFile",
                 sRecord(1, 0, {1}) + "\n" + sRecord(2, 0x10000, {2}) + "\n" + sRecord(3, 0x20000, {3}) +
                     "\n" + sRecord(5, 3, {}) + "\n",
                 0x20001,
                 3,
                 0x10000,
                 {2}},
        SRecCase{"GapsReadAsFFAndLaterRecordsWin",
                 sRecord(1, 0, {1, 2, 3, 4}) + "\n" + sRecord(1, 1, {9}) + "\n" + sRecord(1, 8, {5}) + "\n",
                 9,
                 5,
                 0,
                 {1, 9, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 5}},
        SRecCase{"CrlfBlankLinesAndByteOrderMark",
                 "\xEF\xBB\xBF" + kHeader + "\r\n\r\n" + sRecord(1, 0, {0xAA}) + "  \r\n\t\n" +
                     sRecord(1, 1, {0xBB}) + "\r\n" + kEnd,
                 2,
                 2,
                 0,
                 {0xAA, 0xBB}},
        SRecCase{"RecordAfterTheEndStillLoads",
                 sRecord(1, 0, {1}) + "\n" + kEnd + sRecord(1, 2, {2}) + "\n",
                 3,
                 2,
                 0,
                 {1, 0xFF, 2}},
        SRecCase{"CountChecksOnlyTheRecordsBeforeIt",
                 sRecord(1, 0, {1}) + "\n" + sRecord(5, 1, {}) + "\n" + sRecord(1, 1, {2}) + "\n" +
                     sRecord(5, 2, {}) + "\n",
                 2,
                 2,
                 0,
                 {1, 2}},
        SRecCase{"S6Count", sRecord(1, 0, {1}) + "\n" + sRecord(6, 1, {}) + "\n", 1, 1, 0, {1}},
        SRecCase{"EmptyDataRecordsCount",
                 sRecord(1, 0, {}) + "\n" + sRecord(1, 0, {7}) + "\n" + sRecord(5, 2, {}) + "\n",
                 1,
                 1,
                 0,
                 {7}},
        SRecCase{"S1CrossingItsTopContinuesLinearly",
                 sRecord(1, 0xFFFF, {1, 2}) + "\n",
                 0x10001,
                 2,
                 0xFFFF,
                 {1, 2}}),
    test::CaseName());

// A file text that must fail to read, with the full expected message.
struct SRecFault
{
    const char* name;
    std::string text;
    const char* message;
};

void PrintTo(const SRecFault& c, std::ostream* os)
{
    *os << c.name;
}

class ReadSRecordFault : public test::TempFolderTest, public testing::WithParamInterface<SRecFault>
{
};

// The image already holds three bytes that a failed read must not touch. The device read, given
// the same name, must produce the identical message.
TEST_P(ReadSRecordFault, NamesFileAndLineAndKeepsTheOldImage)
{
    const SRecFault& c = GetParam();
    writeFile("bad.srec", QByteArray::fromStdString(c.text));
    ImageBuffer image;
    const Bytes old{0xC0, 0xFF, 0xEE};
    image.write(0, old.data(), old.size());
    QString error;
    EXPECT_FALSE(readSRecord(path("bad.srec"), image, &error));
    EXPECT_EQ(error.toStdString(), c.message);
    EXPECT_EQ(image.toBytes(), old);

    QByteArray bytes = QByteArray::fromStdString(c.text);
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QString memoryError;
    EXPECT_FALSE(readSRecord(device, QStringLiteral("bad.srec"), image, &memoryError));
    EXPECT_EQ(memoryError, error);
    EXPECT_EQ(image.toBytes(), old);
}

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadSRecordFault,
    testing::Values(
        SRecFault{"BadChecksumOnLine3", kHeader + "\nS1070010010203049E\n" + kEnd,
                  "bad.srec:3: record checksum is 0x9E, expected 0xDE"},
        SRecFault{"ShortRecord", sRecord(1, 0, {1}) + "\nS10700100102\n",
                  "bad.srec:2: byte count 0x07 does not match the line (12 characters, expected 18)"},
        SRecFault{"NonHexDigit", "S107001001020g04DE\n",
                  "bad.srec:1: 'g' at column 14 is not a hexadecimal digit"},
        SRecFault{"CountRecordMismatch",
                  sRecord(1, 0, {1}) + "\n" + sRecord(1, 1, {2}) + "\n" + sRecord(5, 3, {}) + "\n",
                  "bad.srec:3: the S5 record counts 3 data records, but 2 came before it"},
        SRecFault{"S6Mismatch", sRecord(6, 0x10000, {}) + "\n",
                  "bad.srec:1: the S6 record counts 65536 data records, but 0 came before it"},
        SRecFault{"DataPastFourGiB", sRecord(3, 0xFFFFFFFE, {1, 2, 3}) + "\n",
                  "bad.srec:1: 3 bytes at 0xFFFFFFFE run past the 4 GiB address space"},
        SRecFault{"OddLength", "S10400001\n",
                  "bad.srec:1: byte count 0x04 does not match the line (9 characters, expected 12)"},
        SRecFault{"IntelHexGivenAsSRecord", ":0400100001020304E2\n",
                  "bad.srec:1: line does not start with 'S'"},
        SRecFault{"BinaryGarbage",
                  std::string("\x7F"
                              "ELF\x02\x01\x01\0\0\0",
                              10),
                  "bad.srec:1: line does not start with 'S'"},
        SRecFault{"NulInsideARecord", std::string("S1040000\0FB\n", 12),
                  "bad.srec:1: character 0x00 at column 9 is not a hexadecimal digit"},
        SRecFault{"HugeByteCountOnAShortLine", "S1FF00000102\n",
                  "bad.srec:1: byte count 0xFF does not match the line (12 characters, expected 514)"},
        // A line longer than a whole read block (1 MiB) is still reported as one bad line.
        SRecFault{"EndlessLine", "S107" + std::string(3u << 20, '0') + "\n",
                  "bad.srec:1: byte count 0x07 does not match the line (1048576 characters, expected 18)"},
        SRecFault{"LineNumberCountsAcrossReadBlocks", repeated(sRecord(1, 0, {1}) + "\r\n", 120000) + "S4\n",
                  "bad.srec:120001: unknown record type S4"}),
    test::CaseName());

TEST(ReadSRecordFile, MissingFileIsAnError)
{
    ImageBuffer image;
    QString error;
    EXPECT_FALSE(readSRecord(QStringLiteral("/nonexistent/absent.s19"), image, &error));
    // The message names only the file, not the folder it was looked for in.
    EXPECT_TRUE(error.startsWith("absent.s19: cannot open the file")) << error.toStdString();
}

// --- writing, and the format chosen by extension ---------------------------------------------------

struct RoundTrip
{
    // Case name, image size, the expected type digits of the data and end records, and the full
    // text of the count record.
    const char* name;
    std::uint32_t size;
    char dataType; // the type digit of the data records
    char endType;
    const char* countRecord; // the count record's text
};

void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class SRecordRoundTrip : public test::TempFolderTest, public testing::WithParamInterface<RoundTrip>
{
};

// The image size alone decides the record types. The file must start with a header, use CRLF line
// ends (after splitting on '\n' each line keeps '\r'), and end with a line end, so the last split
// element is empty. The end record is second to last and the count record third to last.
TEST_P(SRecordRoundTrip, SavedFileReadsBackWithTheNarrowestType)
{
    const RoundTrip& c = GetParam();
    const Bytes data = test::toBytes(test::randomBytes(int(c.size), c.size));
    QString error;
    ASSERT_TRUE(saveImageFile(path("out.s37"), data.data(), c.size, &error)) << error.toStdString();

    const QByteArray text = readFile("out.s37");
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.first().startsWith("S0")) << "a header first";
    EXPECT_EQ(lines.last(), QByteArray()) << "the file ends with a line end";
    EXPECT_TRUE(lines.first().endsWith('\r'));
    int dataRecords = 0;
    for (const QByteArray& line : lines) {
        if (line.size() > 1 && line[1] >= '1' && line[1] <= '3') {
            EXPECT_EQ(line[1], c.dataType);
            ++dataRecords;
        }
    }
    // The number of data records is rounded up: 33 bytes need (33 + 31) / 32 = 2 records.
    EXPECT_EQ(dataRecords, int((c.size + 31) / 32)) << "32 bytes a record";
    EXPECT_EQ(lines[lines.size() - 2].at(1), c.endType);
    EXPECT_EQ(lines[lines.size() - 3].trimmed().toStdString(), c.countRecord);

    ImageBuffer image;
    ASSERT_TRUE(readSRecord(path("out.s37"), image, &error)) << error.toStdString();
    EXPECT_EQ(image.toBytes(), data);
}

// 0x10000 bytes end at 0xFFFF and still fit S1; one more byte needs S2. The count is the number of
// 32-byte records: 0x10000 / 32 = 0x800 fits S5, but 0x200020 / 32 = 0x10001 needs the 24-bit S6.
INSTANTIATE_TEST_SUITE_P(Sizes, SRecordRoundTrip,
                         testing::Values(RoundTrip{"Empty", 0, '1', '9', "S5030000FC"},
                                         RoundTrip{"OneByte", 1, '1', '9', "S5030001FB"},
                                         RoundTrip{"PartialLastRecord", 33, '1', '9', "S5030002FA"},
                                         RoundTrip{"Top16BitAddress", 0x10000, '1', '9', "S5030800F4"},
                                         RoundTrip{"First24BitAddress", 0x10001, '2', '8', "S5030801F3"},
                                         RoundTrip{"CountNeedsS6", 0x200020, '2', '8', "S604010001F9"},
                                         RoundTrip{"First32BitAddress", 0x1000001, '3', '7', "S604080001F2"}),
                         test::CaseName());

TEST(ImageFormat, ChosenByExtensionInAnyCase)
{
    // Only the last suffix counts, in any case ("a.srec.bin" is Binary). A name without a suffix,
    // or with an unlisted one such as .s20, falls back to Binary.
    const std::pair<const char*, ImageFormat> cases[] = {
        {"a.srec", ImageFormat::SRecord},    {"a.S19", ImageFormat::SRecord},
        {"dir/a.s28", ImageFormat::SRecord}, {"a.s37", ImageFormat::SRecord},
        {"A.MOT", ImageFormat::SRecord},     {"a.hex", ImageFormat::IntelHex},
        {"a.HEX", ImageFormat::IntelHex},    {"a.bin", ImageFormat::Binary},
        {"a.srec.bin", ImageFormat::Binary}, {"srec", ImageFormat::Binary},
        {"a.s20", ImageFormat::Binary},      {"-", ImageFormat::Binary},
        {"a.ihex", ImageFormat::IntelHex},   {"a.IHX", ImageFormat::IntelHex},
        {"a.h86", ImageFormat::IntelHex},    {"a.ihex.bin", ImageFormat::Binary},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(imageFormatOf(QString::fromLatin1(name)), format) << name;
}

class SRecordImageFile : public test::TempFolderTest
{
};

TEST_F(SRecordImageFile, LoadPlacesByAddressWithOffsetsAndKeepsTheBufferOnError)
{
    // Two S2 records: four bytes at 0x20 and one byte at 0x30.
    writeFile("image.mot", QByteArray::fromStdString(sRecord(2, 0x20, {1, 2, 3, 4}) + "\n" +
                                                     sRecord(2, 0x30, {5}) + "\n"));
    DataBuffer buffer;
    buffer.resetBuffer(0x20);
    QString error;
    // The file offset counts in image addresses, as for Intel HEX; the buffer ends before 0x30.
    ASSERT_TRUE(loadImageFile(path("image.mot"), test::bufferSetting(0x1E, 0x10, true, 0x00), buffer, &error))
        << error.toStdString();
    // Bytes before 0x10 take the fill value 0x00, but gaps inside the image's span read 0xFF
    // whatever the fill value is.
    Bytes expected(0x20, 0x00);
    expected[0x10] = expected[0x11] = 0xFF; // the gap at 0x1E-0x1F inside the image's span
    for (int i = 0; i < 4; ++i)
        expected[0x12 + i] = std::uint8_t(i + 1);
    for (int i = 0x16; i < 0x20; ++i)
        expected[i] = 0xFF; // 0x24-0x2D: more of the gap
    EXPECT_EQ(Bytes(buffer.constData(), buffer.constData() + 0x20), expected);

    writeFile("bad.srec", "S9030000FD\n");
    // A failing load reports the file and line and leaves the buffer exactly as the previous load
    // left it.
    EXPECT_FALSE(loadImageFile(path("bad.srec"), test::bufferSetting(0, 0, true), buffer, &error));
    EXPECT_EQ(error.toStdString(), "bad.srec:1: record checksum is 0xFD, expected 0xFC");
    EXPECT_EQ(Bytes(buffer.constData(), buffer.constData() + 0x20), expected);
}

} // namespace
} // namespace kq
