// Our S-records against srec_cat (Debian package srecord), both ways. Skipped, saying so, when
// srec_cat is not installed.

#include "files/ImageFile.h"
#include "files/SRecord.h"

#include "support/TestData.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

namespace kq {
namespace {

using test::Bytes;

class SRecordInterop : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
        if (m_srecCat.isEmpty())
            GTEST_SKIP()
                << "srec_cat is not installed (Debian package srecord; scripts/setup.sh installs it)";
    }

    void srecCat(const QStringList& args)
    {
        QProcess process;
        process.start(m_srecCat, args);
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_TRUE(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            << "srec_cat failed: " << process.readAllStandardError().toStdString();
    }

    QString m_srecCat;
};

// Each size picks another record type: S1, S2 and S3 (above 16 MiB).
const std::uint32_t kSizes[] = {1, 33, 0x10000, 0x10001, 0x1000001};

TEST_F(SRecordInterop, SrecCatReadsOurFiles)
{
    for (const std::uint32_t size : kSizes) {
        SCOPED_TRACE(size);
        const Bytes data = test::toBytes(test::randomBytes(int(size), size));
        QString error;
        ASSERT_TRUE(saveImageFile(path("ours.s19"), data.data(), size, &error)) << error.toStdString();
        // srec_cat checks every checksum and the S5/S6 count as it reads.
        srecCat({path("ours.s19"), "-Motorola", "-o", path("srec.bin"), "-Binary"});
        EXPECT_EQ(test::toBytes(readFile("srec.bin")), data);
    }
}

TEST_F(SRecordInterop, WeReadSrecCatFiles)
{
    const Bytes data = test::toBytes(test::randomBytes(70000, 7));
    writeFile("data.bin", test::toByteArray(data));
    // Address widths 2 to 4 give S1, S2 and S3 records; an offset puts the data high and sparse.
    for (const char* width : {"2", "3", "4"}) {
        SCOPED_TRACE(width);
        srecCat({path("data.bin"), "-Binary", "-o", path("srec.srec"), "-Motorola",
                 QStringLiteral("-Address_Length=%1").arg(QLatin1String(width))});
        ImageBuffer image;
        QString error;
        ASSERT_TRUE(readSRecord(path("srec.srec"), image, &error)) << error.toStdString();
        EXPECT_EQ(image.toBytes(), data);
    }
    srecCat({path("data.bin"), "-Binary", "-offset", "0x7FFF0000", "-o", path("high.s37"), "-Motorola",
             "-Execution_Start_Address", "0x7FFF0000"});
    ImageBuffer image;
    QString error;
    ASSERT_TRUE(readSRecord(path("high.s37"), image, &error)) << error.toStdString();
    EXPECT_EQ(image.length(), 0x7FFF0000u + data.size());
    EXPECT_EQ(image.dataSize(), data.size());
    Bytes back(data.size());
    image.copyOut(0x7FFF0000u, back.data(), back.size());
    EXPECT_EQ(back, data);
}

} // namespace
} // namespace kq
