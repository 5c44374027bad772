// Inputs and outputs the command line meets outside the happy path: images from a pipe, outputs
// that cannot be written, encoders asked for an image, and catalogue records of an unknown type.
// Each is found out before the programmer is touched, and never reported as a success.

#include "CliTestSupport.h"

#include "catalogue/ChipCatalogue.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

TEST_F(CliTest, AnImageFromAPipeIsReadToItsEnd)
{
    // A pipe has no size to go by; before, nothing was read and the chip was written with 0xFF.
    const QByteArray image = randomBytes(256, 7);
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProgram(QDir(binDir()).filePath(QStringLiteral("kq3857v-cli")));
    process.setArguments({QStringLiteral("--config"), path(QStringLiteral("config")), QStringLiteral("--simulate"),
                          QStringLiteral("--sim-speed"), QLatin1String(kSimSpeed), QStringLiteral("-c"),
                          QStringLiteral("AT24C02"), QStringLiteral("--sim-image"), QStringLiteral("chip.img"),
                          QStringLiteral("write"), QStringLiteral("/dev/stdin")});
    process.start();
    ASSERT_TRUE(process.waitForStarted(kRunTimeoutMs));
    process.write(image);
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), image);
}

struct OutputCase
{
    const char* name;
    const char* file;
    int exitCode;
    const char* message;
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliOutput : public CliTest, public ::testing::WithParamInterface<OutputCase>
{
};

TEST_P(CliOutput, IsCheckedBeforeTheChipIsRead)
{
    const OutputCase& c = GetParam();
    QDir(m_dir.path()).mkpath(QStringLiteral("adir"));
    const RunResult r = sim({QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--trace"),
                             QStringLiteral("trace.txt"), QStringLiteral("read"), QString::fromUtf8(c.file)});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(r.out.isEmpty()) << "no success text: " << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    EXPECT_FALSE(readFile(QStringLiteral("trace.txt")).contains("bulk")) << "the chip was not read";
}

INSTANTIATE_TEST_SUITE_P(Cli, CliOutput,
                         ::testing::Values(OutputCase{"MissingFolder", "nowhere/x.bin", 2,
                                                      "the folder"},
                                           OutputCase{"AFolder", "adir", 2, "it is a folder"},
                                           OutputCase{"EmptyName", "", 2, "not an empty one"}),
                         [](const ::testing::TestParamInfo<OutputCase>& p) { return std::string(p.param.name); });

TEST_F(CliTest, EncodersAreNotReadOrVerifiedAsImages)
{
    writeFile(QStringLiteral("image.bin"), QByteArray(24, '\0'));
    for (const char* command : {"read", "verify"}) {
        SCOPED_TRACE(command);
        const RunResult r = sim({QStringLiteral("-c"), QStringLiteral("HCS301"), QLatin1String(command),
                                 QStringLiteral("image.bin")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("encoder --show"))) << r.err.toStdString();
    }
    EXPECT_EQ(readFile(QStringLiteral("image.bin")), QByteArray(24, '\0')) << "no made-up dump saved";
}

TEST_F(CliTest, AChipOfAnUnknownTypeSaysSo)
{
    ChipCatalogue installed;
    ASSERT_TRUE(installed.loadCatalogue(binDir() + QLatin1String("/device.dat")));
    const ChipRecord* at24 =
        installed.findChip(QStringLiteral("24 EEPROM"), QStringLiteral("Atmel"), QStringLiteral("AT24C02"));
    ASSERT_NE(at24, nullptr);
    ChipRecord eprom = *at24;
    eprom.typeName = QStringLiteral("27 EPROM");
    eprom.chipName = QStringLiteral("M27C256");
    writeFile(QStringLiteral("cat.dat"), ChipCatalogue::encodeRecord(eprom));
    writeFile(QStringLiteral("image.bin"), QByteArray(16, '\x55'));
    for (const QStringList& command : {QStringList{QStringLiteral("erase")},
                                       QStringList{QStringLiteral("write"), QStringLiteral("image.bin")}}) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        const RunResult r = sim(QStringList{QStringLiteral("--catalogue"), QStringLiteral("cat.dat"),
                                            QStringLiteral("-c"), QStringLiteral("M27C256")} +
                                command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QLatin1String("unknown chip type '27 EPROM'"))) << r.err.toStdString();
    }
}

} // namespace
} // namespace kq::test
