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

class HexInterop : public test::TempFolderTest
{
protected:
    // Runs a tool from PATH; skips the test when it is missing.
    bool run(const QString& tool, const QStringList& args)
    {
        const QString exe = QStandardPaths::findExecutable(tool);
        if (exe.isEmpty()) {
            m_missing = tool;
            return false;
        }
        QProcess process;
        process.start(exe, args);
        const bool finished = process.waitForFinished(60000);
        EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return true;
    }

    QString m_missing;
};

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
        ASSERT_TRUE(saveImageFile(path("ours.hex"), data.data(), size, &error)) << error.toStdString();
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

} // namespace
} // namespace kq
