// Nothing is lost and nothing is reported as done when it was not: kq3857v-cli run with a file
// size limit of 0 (every write fails as on a full disk) keeps every old file and fails, and several
// runs on one settings folder at once keep each other's changes and never share a serial.
#include "encoder/EncoderParams.h"
#include "settings/SettingsStore.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <vector>

namespace kq {
namespace {

using test::RunResult;

constexpr int kRunTimeoutMs = 60000;

QString cliPath()
{
    return QDir(test::binDir()).filePath(QStringLiteral("kq3857v-cli"));
}

/// A run of kq3857v-cli, started at once and waited for later, so that several run together.
class CliRun
{
public:
    /// fullDisk: the program may write no byte to any file (RLIMIT_FSIZE 0, SIGXFSZ ignored so a
    /// write fails with EFBIG instead of killing it), as when the disk is full.
    CliRun(const QString& folder, const QStringList& args, bool fullDisk = false)
    {
        m_process.setProgram(cliPath());
        m_process.setWorkingDirectory(folder);
        m_process.setArguments(QStringList{QStringLiteral("--config"), folder} + args);
        m_process.setStandardInputFile(QProcess::nullDevice());
        if (fullDisk) {
            m_process.setChildProcessModifier([] {
                ::signal(SIGXFSZ, SIG_IGN);
                const struct rlimit none = {0, 0};
                ::setrlimit(RLIMIT_FSIZE, &none);
            });
        }
        m_process.start();
    }

    RunResult wait()
    {
        RunResult r;
        r.finished = m_process.waitForFinished(kRunTimeoutMs);
        if (!r.finished) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        r.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        r.out = QString::fromUtf8(m_process.readAllStandardOutput());
        r.err = QString::fromUtf8(m_process.readAllStandardError());
        return r;
    }

private:
    QProcess m_process;
};

RunResult runOnce(const QString& folder, const QStringList& args, bool fullDisk = false)
{
    CliRun run(folder, args, fullDisk);
    return run.wait();
}

const QStringList kSimulated{QStringLiteral("--simulate"), QStringLiteral("--sim-speed"),
                             QStringLiteral("0")};

// ---------------------------------------------------------------------------------------------
// A full disk: each command fails, says so, and leaves the file it would have replaced as it was.

struct FullDiskCase
{
    const char* name;
    QStringList args; ///< after --config; "@" in an argument stands for the test's folder
    const char* file; ///< the file that must keep its old bytes
    QByteArray settings = {};
    QByteArray old = QByteArrayLiteral("the old bytes of this file\n");
};

void PrintTo(const FullDiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullDisk : public test::TempFolderTest, public ::testing::WithParamInterface<FullDiskCase>
{
};

TEST_P(FullDisk, FailsAndKeepsTheOldFile)
{
    const FullDiskCase& c = GetParam();
    // Everything a first run sets up (language files, the simulator's state) is in place, as on
    // a machine where the program ran before the disk filled up.
    ASSERT_EQ(runOnce(m_dir.path(), kSimulated + QStringList{"-c", "AT24C02", "info"}).exitCode, 0);
    const QByteArray settings =
        c.settings.isEmpty() ? QByteArrayLiteral("[Setting]\nLanguage=English\n") : c.settings;
    writeFile(QStringLiteral("Setting.ini"), settings);
    if (QLatin1String(c.file) != QLatin1String("Setting.ini"))
        writeFile(QLatin1String(c.file), c.old);
    writeFile(QStringLiteral("data.bin"), QByteArray(256, '\x5A'));
    const QByteArray before = readFile(QLatin1String(c.file));

    QStringList args;
    for (const QString& a : c.args)
        args << QString(a).replace(QLatin1Char('@'), m_dir.path());
    const RunResult r = runOnce(m_dir.path(), args, true);
    EXPECT_TRUE(r.finished) << r;
    EXPECT_NE(r.exitCode, 0) << r;
    EXPECT_FALSE(r.out.contains(QLatin1String("successful"))) << r;
    EXPECT_EQ(readFile(QLatin1String(c.file)), before) << r;
    if (QLatin1String(c.file) != QLatin1String("Setting.ini"))
        EXPECT_EQ(readFile(QStringLiteral("Setting.ini")), settings);
}

const QByteArray kEncoderSettings = QByteArrayLiteral("[Setting]\nLanguage=English\n"
                                                      "[HOPPING_CODE_HCS301]\nSERIAL_NUM=00001000\n"
                                                      "AUTO_INCREASE=TRUE\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(
        FullDiskCase{"SmallRead", kSimulated + QStringList{"-c", "AT24C02", "read", "@/out.bin"}, "out.bin"},
        FullDiskCase{"LargeRead", kSimulated + QStringList{"-c", "W25Q80BV", "read", "@/out.bin"}, "out.bin"},
        FullDiskCase{"SettingChange", {"-c", "HCS301", "encoder", "--serial", "00001234"}, "Setting.ini"},
        FullDiskCase{"EncoderProduction",
                     kSimulated + QStringList{"-c", "HCS301", "encoder", "--write", "--count", "3"},
                     "Setting.ini", kEncoderSettings},
        FullDiskCase{"SimulatorImage",
                     kSimulated +
                         QStringList{"-c", "AT24C02", "--sim-image", "@/chip.img", "write", "@/data.bin"},
                     "chip.img",
                     {},
                     QByteArray(256, '\xFF')}),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Several programs on one settings folder at once.

class SharedSettings : public test::TempFolderTest
{
protected:
    SettingsStore store() const { return SettingsStore(path(QStringLiteral("Setting.ini"))); }
};

TEST_F(SharedSettings, ChangesOfProgramsRunningAtOnceAreAllKept)
{
    const QStringList models{"HCS101", "HCS200", "HCS201", "HCS300", "HCS301"};
    // Each round starts from a new file: the programs race to change the same one.
    for (int round = 0; round < 3; ++round) {
        QFile::remove(path(QStringLiteral("Setting.ini")));
        std::vector<std::unique_ptr<CliRun>> runs;
        for (int i = 0; i < models.size(); ++i) {
            const QString serial = QStringLiteral("%1").arg(round * 16 + i + 1, 8, 16, QLatin1Char('0'));
            runs.push_back(
                std::make_unique<CliRun>(m_dir.path(), QStringList{"-c", models[i], "encoder", "--serial",
                                                                   serial, "--auto-increase", "on"}));
        }
        for (auto& run : runs) {
            const RunResult r = run->wait();
            ASSERT_EQ(r.exitCode, 0) << r;
        }
        for (int i = 0; i < models.size(); ++i) {
            const QString section = encoderSection(models[i]);
            EXPECT_EQ(store().read(section, QStringLiteral("SERIAL_NUM")),
                      QStringLiteral("%1").arg(round * 16 + i + 1, 8, 16, QLatin1Char('0')))
                << "round " << round << ", " << models[i].toStdString();
            EXPECT_EQ(store().read(section, QStringLiteral("AUTO_INCREASE")), QStringLiteral("TRUE"))
                << "round " << round << ", " << models[i].toStdString();
        }
    }
}

TEST_F(SharedSettings, EncoderProductionRunsAtOnceNeverShareASerial)
{
    writeFile(QStringLiteral("Setting.ini"), kEncoderSettings);
    constexpr int kRuns = 3;
    constexpr int kParts = 8;
    std::vector<std::unique_ptr<CliRun>> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(std::make_unique<CliRun>(
            m_dir.path(), kSimulated + QStringList{"-c", "HCS301", "encoder", "--write", "--count",
                                                   QString::number(kParts)}));
    }
    static const QRegularExpression partLine(QStringLiteral("(?m)^part \\d+/\\d+  serial ([0-9A-F]{8})  "));
    QSet<QString> serials;
    for (auto& run : runs) {
        const RunResult r = run->wait();
        ASSERT_EQ(r.exitCode, 0) << r;
        int parts = 0;
        for (auto it = partLine.globalMatch(r.out); it.hasNext(); ++parts) {
            const QString serial = it.next().captured(1);
            EXPECT_FALSE(serials.contains(serial))
                << "serial " << serial.toStdString() << " programmed twice";
            serials.insert(serial);
        }
        EXPECT_EQ(parts, kParts) << r;
    }
    // Every serial from the first one on, none skipped, and the next one stored.
    for (int i = 0; i < kRuns * kParts; ++i)
        EXPECT_TRUE(serials.contains(QStringLiteral("%1").arg(0x1000 + i, 8, 16, QLatin1Char('0')).toUpper()))
            << i;
    EXPECT_EQ(store().read(encoderSection(QStringLiteral("HCS301")), QStringLiteral("SERIAL_NUM")),
              QStringLiteral("%1").arg(0x1000 + kRuns * kParts, 8, 16, QLatin1Char('0')).toUpper());
}

} // namespace
} // namespace kq
