// Our Intel HEX against the two tools people check images with: GNU objcopy (binutils) and
// srec_cat (srecord). Each test is skipped when its tool is not installed.

#include "files/ImageFile.h"
#include "files/IntelHex.h"

#include "support/TestData.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

namespace kq {
namespace {

using test::Bytes;

// Runs external converters on files in the fixture's temporary folder, which the path helper
// names.
class HexInterop : public test::TempFolderTest
{
protected:
    // Runs a tool from PATH; skips the test when it is missing.
    bool run(const QString& tool, const QStringList& args)
    {
        // findExecutable searches PATH and returns an empty string when the tool is absent; the
        // name is kept in m_missing for the skip message.
        const QString exe = QStandardPaths::findExecutable(tool);
        if (exe.isEmpty()) {
            m_missing = tool;
            return false;
        }
        QProcess process;
        process.start(exe, args);
        // Waits up to 60 seconds. The check is an EXPECT, not an ASSERT, so a failed or timed-out
        // tool is recorded, run still returns true, and the caller goes on to compare whatever
        // output exists.
        const bool finished = process.waitForFinished(60000);
        EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return true;
    }

    QString m_missing;
};

// This is a macro rather than part of run because GTEST_SKIP returns only from the function it
// appears in, and here it must end the test body itself. The do-while(false) wrapper makes it a
// single statement after an if without braces.
#define RUN_OR_SKIP(tool, ...)                                                                               \
    do {                                                                                                     \
        if (!run(tool, __VA_ARGS__))                                                                         \
            GTEST_SKIP() << m_missing.toStdString() << " is not installed";                                  \
    } while (false)

// 70000 bytes cross one 64 KiB boundary, 0x30001 three.
const std::uint32_t kSizes[] = {1, 33, 70000, 0x30001};

TEST_F(HexInterop, ObjcopyReadsOurHex)
{
    for (const std::uint32_t size : kSizes) {
        SCOPED_TRACE(size);
        const Bytes data = test::toBytes(test::randomBytes(int(size), size));
        QString error;
        // The test relies on the .hex name producing Intel HEX, since objcopy is told to read
        // ihex.
        ASSERT_TRUE(saveImageFile(path("ours.hex"), data.data(), size, &error)) << error.toStdString();
        // objcopy's binary output starts at the lowest loaded address; the data starts at 0, so
        // the two files compare byte for byte.
        RUN_OR_SKIP("objcopy", {"-I", "ihex", "-O", "binary", path("ours.hex"), path("objcopy.bin")});
        EXPECT_EQ(test::toBytes(test::readFile(path("objcopy.bin"))), data);
    }
}

TEST_F(HexInterop, SrecCatReadsOurHex)
{
    for (const std::uint32_t size : kSizes) {
        SCOPED_TRACE(size);
        const Bytes data = test::toBytes(test::randomBytes(int(size), size));
        QString error;
        ASSERT_TRUE(saveImageFile(path("ours.hex"), data.data(), size, &error)) << error.toStdString();
        RUN_OR_SKIP("srec_cat", {path("ours.hex"), "-Intel", "-o", path("srec.bin"), "-Binary"});
        EXPECT_EQ(test::toBytes(test::readFile(path("srec.bin"))), data);
    }
}

// objcopy writes extended segment address records (02) below 1 MiB and linear ones (04) above.
TEST_F(HexInterop, WeReadObjcopyHex)
{
    for (const std::uint32_t size : kSizes) {
        SCOPED_TRACE(size);
        const Bytes data = test::toBytes(test::randomBytes(int(size), size));
        ASSERT_TRUE(test::writeFile(path("data.bin"), test::toByteArray(data)));
        RUN_OR_SKIP("objcopy", {"-I", "binary", "-O", "ihex", path("data.bin"), path("objcopy.hex")});
        ImageBuffer image;
        QString error;
        ASSERT_TRUE(readIntelHex(path("objcopy.hex"), image, &error)) << error.toStdString();
        // The image must equal the input, so every record placed by 02 or 04 addressing must land
        // where objcopy meant it.
        EXPECT_EQ(image.toBytes(), data);
    }
}

TEST_F(HexInterop, WeReadObjcopyHexAtAHighAddress)
{
    const Bytes data = test::toBytes(test::randomBytes(70000, 1));
    ASSERT_TRUE(test::writeFile(path("data.bin"), test::toByteArray(data)));
    RUN_OR_SKIP("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", "0x7FFF8000",
                            path("data.bin"), path("high.hex")});
    ImageBuffer image;
    QString error;
    ASSERT_TRUE(readIntelHex(path("high.hex"), image, &error)) << error.toStdString();
    // Length counts from address 0 while dataSize counts only held bytes: the 0x7FFF8000-byte gap
    // before the data is not stored.
    EXPECT_EQ(image.length(), 0x7FFF8000u + data.size());
    EXPECT_EQ(image.dataSize(), data.size());
    Bytes back(data.size());
    image.copyOut(0x7FFF8000u, back.data(), back.size());
    EXPECT_EQ(back, data);
}

TEST_F(HexInterop, WeReadSrecCatHex)
{
    const Bytes data = test::toBytes(test::randomBytes(0x30001, 1));
    ASSERT_TRUE(test::writeFile(path("data.bin"), test::toByteArray(data)));
    RUN_OR_SKIP("srec_cat", {path("data.bin"), "-Binary", "-o", path("srec.hex"), "-Intel"});
    ImageBuffer image;
    QString error;
    ASSERT_TRUE(readIntelHex(path("srec.hex"), image, &error)) << error.toStdString();
    EXPECT_EQ(image.toBytes(), data);
}

// One Intel HEX record line with its checksum.
QByteArray hexRecord(unsigned type, unsigned address, const QByteArray& data)
{
    // The checksum covers every byte of the record: count, both address bytes, type and data. For
    // the end-of-file record (type 1, address 0, no data) the sum is 1.
    unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
    QByteArray line = ":" + QByteArray::number(data.size(), 16).rightJustified(2, '0') +
                      QByteArray::number(address, 16).rightJustified(4, '0') +
                      QByteArray::number(type, 16).rightJustified(2, '0') + data.toHex();
    for (const char c : data)
        sum += std::uint8_t(c);
    // Two's complement of the low byte: a sum of 1 gives 0xFF. The outer mask turns a low byte of
    // 0 into 00 rather than 0x100. Upper-casing covers the digits from number and from toHex
    // alike, and the line end is included so that records concatenate directly.
    return (line + QByteArray::number((0x100 - (sum & 0xFF)) & 0xFF, 16).rightJustified(2, '0')).toUpper() +
           "\n";
}

QByteArray word(unsigned v)
{
    // Two bytes, high byte first, as extended address records hold them: 0x1000 gives 10 00.
    return QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(4, '0'));
}

struct AddressingCase
{
    const char* name;
    QByteArray text; // the records before the end-of-file record
};

// Where data records land under segment (02) and linear (04) addressing, with srec_cat as the
// reference: under a segment the offset wraps within its 64 KiB, otherwise it runs on.
TEST_F(HexInterop, AddressRecordsPlaceDataAsSrecCatDoes)
{
    const QByteArray sixteen = QByteArray::fromHex("101112131415161718191A1B1C1D1E1F");
    // With segment 0x1000 the base is 0x10000, so 16 bytes at offset 0xFFF8 put 8 at 0x1FFF8 to
    // 0x1FFFF and wrap the other 8 to 0x10000. With linear 0x0001 the same record runs on from
    // 0x1FFF8 to 0x20007. In the 0xFFF1 case only the sixteenth byte reaches 0x10000 and wraps to
    // offset 0. The last two cases show that the latest address record decides which rule applies.
    const AddressingCase cases[] = {
        {"segment 0x1000, crossing 0xFFFF", hexRecord(2, 0, word(0x1000)) + hexRecord(0, 0xFFF8, sixteen)},
        {"segment 0xF000, crossing at the top of 1 MiB",
         hexRecord(2, 0, word(0xF000)) + hexRecord(0, 0xFFF8, sixteen)},
        {"segment 0x0000, last byte wraps", hexRecord(2, 0, word(0)) + hexRecord(0, 0xFFF1, sixteen)},
        {"segment, not crossing", hexRecord(2, 0, word(0x1234)) + hexRecord(0, 0xFFF0, sixteen)},
        {"linear 0x0001, crossing runs on", hexRecord(4, 0, word(1)) + hexRecord(0, 0xFFF8, sixteen)},
        {"no address record, crossing runs on", hexRecord(0, 0xFFF8, sixteen)},
        {"segment then linear runs on",
         hexRecord(2, 0, word(0x1000)) + hexRecord(4, 0, word(2)) + hexRecord(0, 0xFFFC, sixteen)},
        {"linear then segment wraps",
         hexRecord(4, 0, word(2)) + hexRecord(2, 0, word(0x2000)) + hexRecord(0, 0xFFFC, sixteen)},
    };
    for (const AddressingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Appends the end-of-file record, with checksum 0xFF, to each case.
        writeFile("in.hex", c.text + hexRecord(1, 0, {}));
        // srec_cat reads and rewrites the file, and the result serves as the reference for where
        // each byte belongs.
        RUN_OR_SKIP("srec_cat", {path("in.hex"), "-Intel", "-o", path("ref.hex"), "-Intel"});
        ImageBuffer ours;
        ImageBuffer reference;
        QString error;
        ASSERT_TRUE(readIntelHex(path("in.hex"), ours, &error)) << error.toStdString();
        // srec_cat writes linear (04) records alone, which every reader places alike.
        ASSERT_TRUE(readIntelHex(path("ref.hex"), reference, &error)) << error.toStdString();
        // Exactly 16 bytes held: wrapping must neither drop nor duplicate a byte.
        EXPECT_EQ(ours.dataSize(), 16u);
        EXPECT_EQ(ours.length(), reference.length());
        // segmentCount must agree as well as the flattened bytes.
        EXPECT_EQ(ours.segmentCount(), reference.segmentCount());
        EXPECT_EQ(ours.toBytes(), reference.toBytes());
    }
}

} // namespace
} // namespace kq
