/*
 * Tests how firmware image files are loaded, told apart by format and saved. Table-driven cases
 * write a named file into a temporary folder and load it through loadImageFile into a DataBuffer
 * pre-filled with a known pattern. The whole buffer is then compared, and accessCount() must be
 * zero afterwards. Failing cases must leave every byte unchanged. Further tests cover
 * readImageFile with a named format, probeImageFile, FIFO input on Unix and readBinaryImage
 * limits. They also cover saveImageFile's raw and Intel HEX output, checked by round trips through
 * readIntelHex and by writes that fail under a file size limit.
 */
#include "files/ImageFile.h"

#include "buffer/DataBuffer.h"
#include "files/ImageFileProbe.h"
#include "files/IntelHex.h"
#include "support/CaseName.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#endif

namespace kq {
namespace {

using test::bufferSetting;
using test::Bytes;
using test::hexRecord;

// One type-00 record holding 01 02 03 04 at address 0x0010, so the decoded image is 0x14 bytes
// long with a 16-byte gap before the data. Its checksum is 0x100 minus the low byte of
// 04+00+10+00+01+02+03+04 = 0x1E, which gives 0xE2.
const std::string kEdgeRecord = ":0400100001020304E2\n";
// End-of-file record, type 01 with no data. It decodes to an empty image.
const std::string kEof = ":00000001FF\n";

// Builds type-00 records of up to 16 data bytes each. Only the low 16 bits of each address are
// written and no extended address record is emitted, so callers keep address plus size within
// 0x10000.
std::string hexLines(std::uint32_t address, const Bytes& data)
{
    std::string text;
    for (std::size_t i = 0; i < data.size(); i += 16) {
        std::string line = ":";
        // The last line takes whatever is left: 40 bytes give lines of 16, 16 and 8.
        const std::size_t n = std::min<std::size_t>(16, data.size() - i);
        const std::uint32_t a = address + std::uint32_t(i);
        // The checksum covers the count and both address bytes. The record type 00 adds nothing to
        // it.
        unsigned sum = unsigned(n) + ((a >> 8) & 0xFF) + (a & 0xFF);
        // Room for two hex digits and the terminating NUL that snprintf writes.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", unsigned(n));
        line += buf;
        std::snprintf(buf, sizeof buf, "%02X", (a >> 8) & 0xFF);
        line += buf;
        std::snprintf(buf, sizeof buf, "%02X", a & 0xFF);
        line += buf;
        line += "00";
        for (std::size_t k = 0; k < n; ++k) {
            std::snprintf(buf, sizeof buf, "%02X", data[i + k]);
            line += buf;
            sum += data[i + k];
        }
        // Two's complement of the low byte. A sum of 0x1E gives 0xE2, and a low byte of 0x00 gives
        // (0x100 - 0) & 0xFF = 0x00 rather than 0x100.
        std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
        line += buf;
        text += line + "\n";
    }
    return text;
}

Bytes filled(std::size_t n, std::uint8_t v)
{
    return Bytes(n, v);
}

// Overwrites a copy of base from index at with part. The caller must keep at + part.size() within
// base.size().
Bytes with(Bytes base, std::size_t at, const Bytes& part)
{
    std::copy(part.begin(), part.end(), base.begin() + std::ptrdiff_t(at));
    return base;
}

// Requires from + count <= b.size().
Bytes slice(const Bytes& b, std::size_t from, std::size_t count)
{
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + count));
}

// The BufferAccess is a local object, so it is gone before any test checks accessCount() against
// zero.
void setBuffer(DataBuffer& buffer, std::uint32_t capacity, std::uint8_t value)
{
    buffer.resetBuffer(capacity);
    BufferAccess access(buffer);
    std::memset(access.data(), value, access.size());
}

// Copies exactly bufferSize() bytes, so the comparisons below cover the whole buffer, including
// bytes a load must not touch.
Bytes bufferBytes(const DataBuffer& buffer)
{
    return Bytes(buffer.constData(), buffer.constData() + buffer.bufferSize());
}

// --- File > Open: placement ---------------------------------------------------------------------

constexpr std::uint8_t kOld = 0x11; // what the buffer held before the load

// One successful load: the file's name and bytes, the placement setting, the buffer capacity, and
// every byte the buffer must hold afterwards.
struct LoadCase
{
    std::string name;
    QString fileName;
    QByteArray content;
    // The cases show the bufferSetting argument order: file offset, buffer offset, fill flag and
    // fill value. The first two match the offsets named in the failure messages.
    BufferSetting s;
    std::uint32_t capacity;
    Bytes expected;
};

// Makes googletest print the case name instead of dumping every field.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<LoadCase> loadCases()
{
    const QByteArray edge = QByteArray::fromStdString(kEdgeRecord);
    // In Bin300Into256, 300 bytes are cut to the 256-byte capacity. From file offset 0x40 only 300
    // - 0x40 = 0xEC bytes remain, and the fill value covers the rest of the buffer.
    const Bytes bin300 = test::toBytes(test::randomBytes(300, 1));
    // 64 bytes into a 0x30-byte buffer, so only the first 0x30 arrive.
    const Bytes hex64 = test::toBytes(test::randomBytes(64, 7));
    // The edge record's image: 0x10 gap bytes of 0xFF, then 01..04.
    const Bytes edgeImage = with(filled(0x14, 0xFF), 0x10, {1, 2, 3, 4});
    // In HexFileAndBufferOffsets, file offset 0x10 skips the gap, so 01..04 land from buffer
    // offset 2 and fill 0 covers the other four bytes. In HexAbove64KiBLoadsWhereItSays, the
    // extended address 0x0001 puts A5 5A at 0x10002. File offset 0x10000 maps that to buffer index
    // 2, and 0x10000..0x10001 arrive as gap bytes of 0xFF. In the sparse case, 0x7FFF0000 maps the
    // data at 0x7FFF0000 to buffer index 1.
    return {
        {"HexGapsArriveAsFFEvenWithFillOff", "edge.hex", edge, bufferSetting(0, 0, false), 0x20,
         with(filled(0x20, kOld), 0, edgeImage)},
        {"HexShorterThanChipLeavesFillValue", "edge.hex", edge, bufferSetting(0, 0, true, 0x00), 0x20,
         with(filled(0x20, 0x00), 0, edgeImage)},
        {"HexLongerThanChipIsCut", "long.hex", QByteArray::fromStdString(hexLines(0, hex64)),
         bufferSetting(0, 0, true), 0x30, slice(hex64, 0, 0x30)},
        {"HexWithoutDataStillFills", "empty.hex", QByteArray::fromStdString(kEof),
         bufferSetting(0, 0, true, 0x00), 16, filled(16, 0x00)},
        {"HexFileAndBufferOffsets",
         "edge.hex",
         edge,
         bufferSetting(0x10, 2, true, 0x00),
         8,
         {0, 0, 1, 2, 3, 4, 0, 0}},
        {"HexFileOffsetAtImageEndCopiesNothing", "edge.hex", edge, bufferSetting(0x14, 0, true, 0x00), 8,
         filled(8, 0)},
        {"BufferOffsetAtCapacityCopiesNothing", "edge.hex", edge, bufferSetting(0, 8, false), 8,
         filled(8, kOld)},
        {"UpperCaseExtensionIsHex", "EDGE.HEX", edge, bufferSetting(0x10, 0, false), 4, {1, 2, 3, 4}},
        {"HexAbove64KiBLoadsWhereItSays",
         "high.hex",
         QByteArray::fromStdString(hexRecord(4, 0, {0x00, 0x01}) + "\n" + hexRecord(0, 0x0002, {0xA5, 0x5A}) +
                                   "\n"),
         bufferSetting(0x10000, 0, true, 0x00),
         8,
         {0xFF, 0xFF, 0xA5, 0x5A, 0, 0, 0, 0}},
        {"HexSparseHighImageWithFileOffset",
         "sparse.hex",
         QByteArray::fromStdString(hexRecord(4, 0, {0x7F, 0xFF}) + "\n" + hexRecord(0, 0, {1, 2, 3}) + "\n"),
         bufferSetting(0x7FFF0000, 1, true, 0x00),
         6,
         {0, 1, 2, 3, 0, 0}},
        {"Bin300Into256", "data.bin", test::toByteArray(bin300), bufferSetting(0, 0, true), 256,
         slice(bin300, 0, 256)},
        {"Bin300FromOffset0x40", "data.bin", test::toByteArray(bin300), bufferSetting(0x40, 0, true, 0x00),
         256, with(filled(256, 0x00), 0, slice(bin300, 0x40, 0xEC))},
        {"BinBufferOffset", "data.rom", test::toByteArray(bin300), bufferSetting(0, 0x10, false), 0x20,
         with(filled(0x20, kOld), 0x10, slice(bin300, 0, 0x10))},
        {"BinFileOffsetAtFileEndOnlyFills", "data.bin", test::toByteArray(bin300),
         bufferSetting(300, 0, true, 0x00), 16, filled(16, 0x00)},
        // The content tells the format whatever the name; only whole valid records count.
        {"HexTextWithOtherExtensionIsHex", "edge.txt", edge, bufferSetting(0x10, 0, false), 4, {1, 2, 3, 4}},
        {"IhexExtensionIsHex", "toboot.ihex", edge, bufferSetting(0x10, 0, false), 4, {1, 2, 3, 4}},
        {"HexWithoutExtension", "firmware", edge, bufferSetting(0x10, 0, false), 4, {1, 2, 3, 4}},
        {"SRecordsInABinFile",
         "fw.bin",
         "S0030000FC\nS107001001020304DE\n",
         bufferSetting(0x10, 0, false),
         4,
         {1, 2, 3, 4}},
        {"ByteOrderMarkAndBlankLinesBeforeHex",
         "fw.dat",
         "\xEF\xBB\xBF\r\n  \n" + edge,
         bufferSetting(0x10, 0, false),
         4,
         {1, 2, 3, 4}},
        {"HexLastLineWithoutLineEnd",
         "fw.dat",
         edge.chopped(1),
         bufferSetting(0x10, 0, false),
         4,
         {1, 2, 3, 4}},
        {"ColonWithBadChecksumIsRaw",
         "data.bin",
         ":0400100001020304E3\n",
         bufferSetting(0, 0, false),
         4,
         {':', '0', '4', '0'}},
        {"ColonRecordCutShortIsRaw",
         "data.bin",
         ":04001000010203",
         bufferSetting(0, 0, false),
         4,
         {':', '0', '4', '0'}},
        {"SThatIsNoRecordIsRaw",
         "data.bin",
         "SQUASHFS\n",
         bufferSetting(0, 0, false),
         4,
         {'S', 'Q', 'U', 'A'}},
        {"ColonBinaryWithoutLineEndIsRaw",
         "data.bin",
         ":" + QByteArray(5000, '0'),
         bufferSetting(0, 0, false),
         2,
         {':', '0'}},
    };
}

// Each test gets its own temporary folder, removed when the fixture is destroyed.
class LoadImageFile : public testing::TestWithParam<LoadCase>
{
protected:
    QTemporaryDir m_dir;
};

// The buffer starts as kOld everywhere, so cases with fill off show which bytes the load must
// leave alone.
TEST_P(LoadImageFile, PlacesTheImage)
{
    const LoadCase& c = GetParam();
    const QString path = m_dir.filePath(c.fileName);
    ASSERT_TRUE(test::writeFile(path, c.content));
    DataBuffer buffer;
    setBuffer(buffer, c.capacity, kOld);

    QString error;
    ASSERT_TRUE(loadImageFile(path, c.s, buffer, &error)) << error.toStdString();
    EXPECT_EQ(bufferBytes(buffer), c.expected);
    // Zero accesses left means the load released every buffer access it took.
    EXPECT_EQ(buffer.accessCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadImageFile, testing::ValuesIn(loadCases()), test::CaseName());

// --- File > Open: a failed load changes nothing -----------------------------------------------

struct FailCase
{
    // Each field names the failing input and the start of the error text expected for it.
    std::string name;
    QString fileName;
    std::optional<QByteArray> content; // no file at all when empty
    BufferSetting s;
    std::string message;
};

void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << c.name;
}

// The offsets fail one past the end. File offset 0x15 exceeds the 20-byte image, 11 exceeds a
// 10-byte file, and 33 exceeds 32 buffer bytes. The load cases show that offsets equal to 0x14,
// 300 and 8 still succeed.
std::vector<FailCase> failCases()
{
    const QByteArray edge = QByteArray::fromStdString(kEdgeRecord);
    return {
        {"MissingHexFile", "absent.hex", std::nullopt, bufferSetting(0, 0, true, 0),
         "absent.hex: cannot open the file"},
        {"MissingBinFile", "absent.bin", std::nullopt, bufferSetting(0, 0, true, 0),
         "absent.bin: cannot open the file"},
        {"BadRecordAfterGoodOnes", "bad.hex",
         QByteArray::fromStdString(hexRecord(0, 0, {0, 0, 0, 0}) + "\n:0400100001020304E3\n"),
         bufferSetting(0, 0, true, 0), "bad.hex:2: record checksum is 0xE3, expected 0xE2"},
        {"HexFileOffsetBeyondImage", "edge.hex", edge, bufferSetting(0x15, 0, true, 0),
         "edge.hex: file offset 0x00000015 is beyond the end of the image (20 bytes)"},
        {"BinFileOffsetBeyondFile", "ten.bin", QByteArray(10, 'x'), bufferSetting(11, 0, true, 0),
         "ten.bin: file offset 0x0000000B is beyond the end of the file (10 bytes)"},
        {"BufferOffsetBeyondCapacity", "edge.hex", edge, bufferSetting(0, 33, true, 0),
         "Buffer offset 0x00000021 is beyond the end of the buffer (32 bytes)"},
        // A name that says records is read as such, so a binary under it is refused, not loaded.
        {"HexNameOverBinaryContent", "raw.hex", QByteArray("\x01\x02\x03", 3), bufferSetting(0, 0, true, 0),
         "raw.hex:1: line does not start with ':'"},
        {"SRecordNameOverBinaryContent", "raw.s19", QByteArray("\x01\x02\x03", 3),
         bufferSetting(0, 0, true, 0), "raw.s19:1: line does not start with 'S'"},
        // A first line of HEX makes the whole file HEX: a bad line later is an error.
        {"HexContentWithBadLineLater", "fw.bin", edge + "garbage\n", bufferSetting(0, 0, true, 0),
         "fw.bin:2: line does not start with ':'"},
    };
}

class LoadImageFileFault : public testing::TestWithParam<FailCase>
{
protected:
    QTemporaryDir m_dir;
};

// Random contents make any partial write visible. An all-kOld buffer would hide a write of kOld.
TEST_P(LoadImageFileFault, LeavesTheBufferAsItWas)
{
    const FailCase& c = GetParam();
    const QString path = m_dir.filePath(c.fileName);
    if (c.content) {
        ASSERT_TRUE(test::writeFile(path, *c.content));
    }
    DataBuffer buffer;
    buffer.resetBuffer(32);
    const Bytes before = test::toBytes(test::randomBytes(32, 99));
    std::memcpy(BufferAccess(buffer).data(), before.data(), before.size());

    QString error;
    EXPECT_FALSE(loadImageFile(path, c.s, buffer, &error));
    // Only a prefix is checked, so more detail may follow the expected message.
    EXPECT_TRUE(error.startsWith(QString::fromStdString(c.message))) << error.toStdString();
    EXPECT_EQ(bufferBytes(buffer), before);
    EXPECT_EQ(buffer.accessCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadImageFileFault, testing::ValuesIn(failCases()), test::CaseName());

// A folder named like a binary image must be refused. Only a non-empty error is checked, not its
// wording.
TEST(LoadImageFileFault, DirectoryIsNotAnImage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bin"));
    DataBuffer buffer;
    setBuffer(buffer, 8, kOld);
    QString error;
    EXPECT_FALSE(loadImageFile(dir.filePath("folder.bin"), bufferSetting(0, 0, true, 0), buffer, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(bufferBytes(buffer), filled(8, kOld));
}

// --- A format named (the command line's --format) -----------------------------------------------

struct ForcedCase
{
    // One read with a format forced by the caller. The format is chosen regardless of file name or
    // content.
    const char* name;
    const char* fileName;
    QByteArray content;
    ImageFormat format;
    std::optional<Bytes> expected; // the image's bytes from 0; nothing when the read must fail
};

// The 0x100 capacity exceeds every image here, so nothing is cut and the expected bytes are the
// whole image.
TEST(ReadImageFile, NamedFormatWinsOverContentAndName)
{
    const QByteArray edge = QByteArray::fromStdString(kEdgeRecord);
    const QByteArray srec = "S107001001020304DE\n";
    const Bytes edgeImage = with(filled(0x14, 0xFF), 0x10, {1, 2, 3, 4});
    const ForcedCase cases[] = {
        {"hex text as binary", "edge.hex", edge, ImageFormat::Binary, test::toBytes(edge)},
        {"hex text named bin as hex", "edge.bin", edge, ImageFormat::IntelHex, edgeImage},
        {"S-records named hex as S-records", "a.hex", srec, ImageFormat::SRecord, edgeImage},
        {"S-records as hex", "a.s19", srec, ImageFormat::IntelHex, std::nullopt},
        {"binary as S-records", "a.bin", "\x01\x02", ImageFormat::SRecord, std::nullopt},
    };
    QTemporaryDir dir;
    for (const ForcedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.fileName));
        ASSERT_TRUE(test::writeFile(path, c.content));
        ImageBuffer image;
        BufferSetting placement;
        // An out-of-range value, so the check below shows that readImageFile actually wrote the
        // format it used.
        ImageFormat used = ImageFormat(-1);
        QString error;
        const bool ok =
            readImageFile(path, BufferSetting{}, 0x100, image, placement, &error, {}, c.format, &used);
        ASSERT_EQ(ok, c.expected.has_value()) << error.toStdString();
        if (ok) {
            EXPECT_EQ(image.toBytes(), *c.expected);
            EXPECT_EQ(used, c.format);
        } else {
            // A forced format that does not fit must fail at the first line rather than fall back
            // to another format.
            EXPECT_TRUE(error.contains(QStringLiteral(":1: "))) << error.toStdString();
        }
    }
}

// Only the three exact words are accepted, in any letter case. Extensions such as hex or s19, and
// a trailing space, are rejected.
TEST(ImageFormat, NamedOnTheCommandLine)
{
    EXPECT_EQ(imageFormatNamed(QStringLiteral("bin")), ImageFormat::Binary);
    EXPECT_EQ(imageFormatNamed(QStringLiteral("IHEX")), ImageFormat::IntelHex);
    EXPECT_EQ(imageFormatNamed(QStringLiteral("srec")), ImageFormat::SRecord);
    for (const char* other : {"", "hex", "s19", "binary", "ihex "})
        EXPECT_FALSE(imageFormatNamed(QString::fromLatin1(other))) << other;
}

// File > Open asks the probe whether a file holds records: the content decides there too.
TEST(ProbeImageFile, ToldByContentAsTheReaderTellsIt)
{
    const QByteArray edge = QByteArray::fromStdString(kEdgeRecord);
    struct Case
    {
        const char* fileName;
        QByteArray content;
        bool records;
        // The image length. A record file gives its decoded extent, 0x14 here. Otherwise it is the
        // file's size: ":not a record\n" is 14 bytes.
        std::uint64_t length;
    } const cases[] = {
        {"toboot.ihex", edge, true, 0x14},
        {"fw.bin", edge, true, 0x14},
        {"fw.rom", "S107001001020304DE\n", true, 0x14},
        {"data.bin", ":not a record\n", false, 14},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString path = dir.filePath(QString::fromLatin1(c.fileName));
        ASSERT_TRUE(test::writeFile(path, c.content));
        const ImageFileProbe probe = probeImageFile(path);
        EXPECT_EQ(probe.problem, FileProblem::None) << probe.error.toStdString();
        EXPECT_EQ(probe.records, c.records);
        EXPECT_EQ(probe.length, c.length);
    }
}

#ifdef Q_OS_UNIX
// A FIFO cannot be read twice: the bytes taken to tell its format must still be part of the image.
TEST(ReadImageFile, FifoIsToldByItsContentAndLosesNoByte)
{
    // The hex is placed from address 0x20, so the expected image starts with 0x20 gap bytes of
    // 0xFF. 0x20 + 10000 stays below 0x10000, which hexLines needs.
    Bytes data = test::toBytes(test::randomBytes(10000, 5));
    const std::string hex = hexLines(0x20, data) + kEof;
    Bytes placed(0x20, 0xFF);
    placed.insert(placed.end(), data.begin(), data.end());
    Bytes raw = data;
    // The first byte looks like a record start but the content fails as HEX. The ':' must still
    // come back as the image's first byte.
    raw[0] = ':'; // a binary that starts like a record
    struct Case
    {
        const char* name;
        QByteArray content;
        ImageFormat format;
        Bytes expected;
    } const cases[] = {
        {"hex", QByteArray::fromStdString(hex), ImageFormat::IntelHex, placed},
        {"binary", test::toByteArray(raw), ImageFormat::Binary, raw},
    };
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // The test stops here if the FIFO cannot be made, since each case depends on it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
        // thread while this thread reads.
        std::thread writer([&] {
            QFile out(fifo);
            if (out.open(QIODevice::WriteOnly))
                out.write(c.content);
        });
        ImageBuffer image;
        BufferSetting placement;
        ImageFormat used = ImageFormat(-1);
        QString error;
        const bool ok =
            readImageFile(fifo, BufferSetting{}, 0x10000, image, placement, &error, {}, {}, &used);
        // Joined only after the read, because the writer cannot finish before the reader drains
        // the pipe.
        writer.join();
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(used, c.format);
        EXPECT_EQ(image.toBytes(), c.expected);
    }
}
#endif

// --- readBinaryImage ----------------------------------------------------------------------------

TEST(ReadBinaryImage, CapacityCutsUnlessUnlimited)
{
    // The arguments are path, unlimited flag, file offset and capacity. With the flag false, the
    // capacity of 100 cuts the read from offset 0x10. With it true, a capacity of 0 still yields
    // all 300 bytes.
    QTemporaryDir dir;
    const QString path = dir.filePath("fw.upf");
    const Bytes data = test::toBytes(test::randomBytes(300, 1));
    ASSERT_TRUE(test::writeFile(path, test::toByteArray(data)));
    ImageBuffer image;
    QString error;

    ASSERT_TRUE(readBinaryImage(path, false, 0x10, 100, image, &error)) << error.toStdString();
    EXPECT_EQ(image.toBytes(), slice(data, 0x10, 100));

    ASSERT_TRUE(readBinaryImage(path, true, 0, 0, image, &error)) << error.toStdString();
    EXPECT_EQ(image.toBytes(), data);

    // Past the end is an empty image here; only File > Open treats it as the user's mistake.
    ASSERT_TRUE(readBinaryImage(path, true, 301, 0, image, &error)) << error.toStdString();
    EXPECT_EQ(image.length(), 0u);
}

// --- File > Save --------------------------------------------------------------------------------

class SaveImageFile : public test::TempFolderTest
{
};

TEST_F(SaveImageFile, AnyOtherExtensionWritesRawBytes)
{
    const Bytes data = test::toBytes(test::randomBytes(1000, 1));
    // Only a final suffix of exactly hex (in any case) selects HEX. "a.hexx" and "a.hex.bin" are
    // written raw.
    for (const QString name : {"a.bin", "a.rom", "a", "a.hexx", "a.hex.bin"}) {
        QString error;
        ASSERT_TRUE(saveImageFile(path(name), data.data(), std::uint32_t(data.size()), &error))
            << error.toStdString();
        EXPECT_EQ(test::toBytes(test::readFile(path(name))), data) << name.toStdString();
    }
}

// An empty raw save still creates the file, with zero length. An empty HEX save holds just the end
// record with a CRLF line end.
TEST_F(SaveImageFile, EmptyBufferGivesEmptyFileOrOnlyTheEndRecord)
{
    QString error;
    ASSERT_TRUE(saveImageFile(path("empty.bin"), nullptr, 0, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path("empty.bin")));
    EXPECT_EQ(QFileInfo(path("empty.bin")).size(), 0);

    ASSERT_TRUE(saveImageFile(path("empty.hex"), nullptr, 0, &error)) << error.toStdString();
    EXPECT_EQ(test::readFile(path("empty.hex")), QByteArray(":00000001FF\r\n"));
}

// The upper-case extension still selects HEX. The checksum is 0x100 - (01+00+00+00+5A) = 0xA5.
TEST_F(SaveImageFile, HexTextIsExact)
{
    const Bytes one{0x5A};
    QString error;
    ASSERT_TRUE(saveImageFile(path("one.HEX"), one.data(), 1, &error)) << error.toStdString();
    EXPECT_EQ(test::readFile(path("one.HEX")), QByteArray(":010000005AA5\r\n:00000001FF\r\n"));
}

TEST_F(SaveImageFile, HexRoundTripsEverySize)
{
    // 0x100001 bytes make a text of several read blocks, so records straddle block ends.
    for (const std::uint32_t size : {0u, 1u, 31u, 32u, 33u, 70000u, 0x20000u + 5u, 0x100001u}) {
        SCOPED_TRACE(size);
        const Bytes data = test::toBytes(test::randomBytes(int(size), size));
        QString error;
        ASSERT_TRUE(saveImageFile(path("rt.hex"), data.data(), size, &error)) << error.toStdString();
        ImageBuffer image;
        ASSERT_TRUE(readIntelHex(path("rt.hex"), image, &error)) << error.toStdString();
        EXPECT_EQ(image.toBytes(), data);

        // Record layout: at most 32 data bytes a record; an extended linear address record
        // exactly where the upper address bits change, never for the first window.
        const QList<QByteArray> lines = test::readFile(path("rt.hex")).split('\n');
        int extended = 0;
        for (const QByteArray& raw : lines) {
            // Trimming drops the CR of each CRLF line end before parsing.
            const QByteArray line = raw.trimmed();
            if (line.isEmpty())
                continue;
            HexRecord r;
            ASSERT_TRUE(parseHexRecord(line.toStdString(), r, &error)) << error.toStdString();
            EXPECT_LE(r.byteCount, 32);
            if (r.recordType == 0x04) {
                ++extended;
                // Extended records must appear in order with upper addresses 1, 2, 3 and so on,
                // each given as two data bytes 00 nn.
                EXPECT_EQ(r.data, (Bytes{0x00, std::uint8_t(extended)}));
            }
        }
        // One extended record for each window after the first. For example, 70000 gives 69999 >>
        // 16 = 1, 0x20005 gives 2 and 0x100001 gives 16.
        EXPECT_EQ(extended, size == 0 ? 0 : int((size - 1) >> 16));
        // The text ends with a newline, so split leaves an empty last element and the end record
        // is second from last.
        EXPECT_TRUE(lines.at(lines.size() - 2) == ":00000001FF\r");
    }
}

TEST_F(SaveImageFile, FolderThatDoesNotExistIsAnError)
{
    const Bytes data = test::toBytes(test::randomBytes(4, 1));
    QString error;
    EXPECT_FALSE(saveImageFile(path("no/such/folder/a.bin"), data.data(), 4, &error));
    // The error names only the file, not the missing folder path.
    EXPECT_TRUE(error.startsWith("a.bin: cannot create the file")) << error.toStdString();
}

#ifdef Q_OS_UNIX
// A disk that fills up in the middle of a save: the old file must survive whole.
TEST_F(SaveImageFile, FailedWriteLeavesTheExistingFileUntouched)
{
    // A file size limit of zero makes any write that grows a file fail. Ignoring SIGXFSZ turns
    // that into a write error instead of ending the test process.
    const QByteArray old = test::randomBytes(100, 5);
    // A small image stays in the file's write buffer until the end: its failure shows only there.
    for (const auto& [name, size] : {std::pair{"keep.bin", 200000}, std::pair{"keep.hex", 200000},
                                     std::pair{"small.bin", 256}, std::pair{"small.hex", 256}}) {
        ASSERT_TRUE(test::writeFile(path(name), old));
        const Bytes data = test::toBytes(test::randomBytes(size, 1));

        struct rlimit saved
        {
        };
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 0;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool ok = saveImageFile(path(name), data.data(), std::uint32_t(data.size()), &error);
        // The limit and the signal handler are restored before any assertion can stop the test.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(ok) << name;
        EXPECT_TRUE(error.startsWith(QLatin1String(name) + ": cannot write the file")) << error.toStdString();
        EXPECT_EQ(test::readFile(path(name)), old) << name;
        // Counting hidden files as well checks that no temporary file from the failed save remains
        // next to the kept one.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "temporary file left";
        // The file is removed so the next iteration's count sees only its own file.
        QFile::remove(path(QLatin1String(name)));
    }
}
#endif

} // namespace
} // namespace kq
