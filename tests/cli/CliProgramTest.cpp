// Programming through the command line on the simulated programmer: the round trip of every
// memory family, flash that needs an erase, chip detection, firmware update, the USB trace and
// the language of the texts.

#include "CliTestSupport.h"

#include "support/CaseName.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <signal.h>
#include <sys/types.h>
#include <ostream>

namespace kq::test {
namespace {

// ---------------------------------------------------------------------------------------------
// Round trip: write a HEX file, verify it, read it back as binary and as HEX.

struct RoundTripCase
{
    const char* name;
    const char* chip;
    bool otp;
    int length;      ///< bytes the operations cover
    int imageLength; ///< bytes of the simulator's image file (main array, then OTP area)
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoundTrip : public CliTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(RoundTrip, WriteVerifyReadGiveBackTheBytes)
{
    const RoundTripCase& c = GetParam();
    const QByteArray data = randomBytes(c.length, 11);
    writeFile(QStringLiteral("data.hex"), toIntelHex(data).toLatin1());
    QStringList chip{QStringLiteral("-c"), QLatin1String(c.chip), QStringLiteral("--sim-image"),
                     QStringLiteral("chip.img")};
    if (c.otp)
        chip << QStringLiteral("--otp");

    RunResult r = sim(chip + words({"write", "data.hex"}));
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("Write successful! [Elapsed Time: "))) << r.out.toStdString();
    const QByteArray image = readFile(QStringLiteral("chip.img"));
    ASSERT_EQ(image.size(), c.imageLength);
    EXPECT_EQ(image.left(c.length), data) << "the chip holds the file";
    EXPECT_EQ(image.mid(c.length), QByteArray(c.imageLength - c.length, char(0xFF)))
        << "nothing beyond the area";

    r = sim(chip + words({"verify", "data.hex"}));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("Verify successful!"))) << r.out.toStdString();

    r = sim(chip + words({"read", "back.bin"}));
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("Read successful!"))) << r.out.toStdString();
    EXPECT_EQ(readFile(QStringLiteral("back.bin")), data);

    r = sim(chip + words({"read", "back.hex"}));
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const std::optional<QByteArray> hex = fromIntelHex(readFile(QStringLiteral("back.hex")), c.length);
    ASSERT_TRUE(hex.has_value()) << "a well-formed HEX file";
    EXPECT_EQ(*hex, data);

    EXPECT_EQ(readFile(QStringLiteral("chip.img")), image) << "reading changed nothing";
}

INSTANTIATE_TEST_SUITE_P(Cli, RoundTrip,
                         ::testing::Values(
                             // 64 KiB SPI flash with a 256-byte OTP area: the OTP area only with --otp.
                             RoundTripCase{"SpiFlash", "EN25F05", false, 65536, 65792},
                             RoundTripCase{"SpiFlashWithOtp", "EN25F05", true, 65792, 65792},
                             RoundTripCase{"Eeprom24", "AT24C02", false, 256, 256},
                             RoundTripCase{"Eeprom25", "AT25010A", false, 128, 128},
                             RoundTripCase{"Eeprom93", "AT93C46x16", false, 128, 128}),
                         CaseName());

TEST_F(CliTest, FlashNeedsAnEraseBeforeItTakesNewData)
{
    const QByteArray first = randomBytes(65536, 1);
    QByteArray second = first;
    for (char& b : second)
        b = char(~b); // every bit that was 0 must become 1: only an erase does that
    writeFile(QStringLiteral("first.bin"), first);
    writeFile(QStringLiteral("second.bin"), second);
    const QStringList chip = words({"-c", "A25L512", "--sim-image", "chip.img"});

    ASSERT_EQ(sim(chip + words({"write", "first.bin"})).exitCode, 0);
    RunResult r = sim(chip + words({"write", "second.bin"}));
    EXPECT_EQ(r.exitCode, 0) << "the write itself does not compare";
    r = sim(chip + words({"verify", "second.bin"}));
    EXPECT_EQ(r.exitCode, 1);
    // The chip kept first AND second, all zero bits; the first byte of second that is not zero.
    const qsizetype firstDifference =
        std::find_if(second.cbegin(), second.cend(), [](char b) { return b != 0; }) - second.cbegin();
    const QString address = QStringLiteral("%1").arg(firstDifference, 8, 16, QLatin1Char('0')).toUpper();
    EXPECT_EQ(r.out, QString()) << "a failure is reported on stderr";
    EXPECT_EQ(lines(r.err).last(), QStringLiteral("Verify fail! First difference at 0x%1.").arg(address));
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), QByteArray(65536, '\0')) << "flash bits only fall";

    for (const char* command : {"erase", "write", "verify"}) {
        QStringList a = chip;
        a << QString::fromLatin1(command);
        if (QLatin1String(command) != QLatin1String("erase"))
            a << QStringLiteral("second.bin");
        r = sim(a, kFlashEraseSpeed);
        EXPECT_EQ(r.exitCode, 0) << command << ": " << r.out.toStdString() << r.err.toStdString();
    }
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), second);

    // Auto with the stored steps (erase, write, verify by default) programs over old data.
    r = sim(chip + words({"auto", "first.bin"}), kFlashEraseSpeed);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("Program successful! [Elapsed Time: ")))
        << r.out.toStdString();
    EXPECT_EQ(lines(r.out).size(), 1) << "one text for the whole sequence";
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), first);
}

// ---------------------------------------------------------------------------------------------
// no chip answers

// An empty socket, or a chip of another family than -c names: the programmer drives nothing and
// says so, and the command fails with that reason rather than reporting work that never happened.
TEST_F(CliTest, NoChipInTheSocketFailsWithThatReason)
{
    writeFile(QStringLiteral("flash.bin"), randomBytes(65536, 3));
    writeFile(QStringLiteral("eeprom.bin"), randomBytes(256, 4));
    const struct
    {
        std::initializer_list<const char*> args;
        const char* failure;
    } cases[] = {
        {{"-c", "A25L512", "--sim-chip", "", "write", "flash.bin"}, "Write fail!"},
        {{"-c", "A25L512", "--sim-chip", "", "erase"}, "Erase fail!"},
        {{"-c", "A25L512", "--sim-chip", "", "blank"}, "Blank check fail!"},
        {{"-c", "A25L512", "--sim-chip", "AT24C02", "erase"}, "Erase fail!"},
        {{"-c", "A25L512", "--sim-chip", "AT24C02", "blank"}, "Blank check fail!"},
        {{"-c", "AT24C02", "--sim-chip", "A25L512", "write", "eeprom.bin"}, "Write fail!"},
        {{"-c", "AT24C02", "--sim-chip", "", "read", "back.bin"}, "Read fail!"},
    };
    for (const auto& c : cases) {
        const QStringList args = words(c.args);
        const RunResult r = sim(args);
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(r.exitCode, 1) << r;
        const QString expected =
            QLatin1String(c.failure) +
            QStringLiteral(" No chip answers in the socket: it is empty, or holds a chip "
                           "of another kind than the one chosen.\n");
        // The status line, wherever the front end sends failures, and nothing that says it went well.
        EXPECT_TRUE((r.out + r.err).contains(expected)) << r;
        EXPECT_FALSE((r.out + r.err).contains(QLatin1String("successful"))) << r;
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("back.bin"))) << "a failed read writes no file";
}

// ---------------------------------------------------------------------------------------------
// detect

TEST_F(CliTest, DetectNamesTheChipInTheSocket)
{
    RunResult r = sim(words({"--sim-chip", "W25Q64JV", "detect"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("W25Q64JV "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("Winbond"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.trimmed().endsWith(QLatin1String("SPI FLASH"))) << r.out.toStdString();

    r = sim(words({"--sim-chip", "", "detect"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QString());
    EXPECT_EQ(r.err, QStringLiteral("Unrecognized chip model!\n"));

    // Every ID byte inverted: EF 40 17 reads as 10 BF E8, which no catalogue chip has.
    r = sim(words({"--sim-chip", "W25Q64JV", "--sim-fault", "wrong-id", "detect"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QLatin1String("Unrecognized chip model!"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("Manufacturer ID: 0x10"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("Device ID: 0xBFE8"))) << r.err.toStdString();
}

TEST_F(CliTest, DetectNamesEveryChipSharingTheId)
{
    // AT25DF081A and AT26DF081A both answer 1F 45 01: the ID names both, the catalogue's first
    // on the first line, whichever of them sits in the socket.
    for (const char* socket : {"AT26DF081A", "AT25DF081A"}) {
        const RunResult r = sim(words({"--sim-chip", socket, "detect"}));
        EXPECT_EQ(r.exitCode, 0) << r;
        EXPECT_EQ(r.err, QString()) << r;
        EXPECT_EQ(r.out.toStdString(), "AT25DF081A  1MB  Atmel  SPI FLASH\n"
                                       "AT26DF081A  1MB  Atmel  SPI FLASH\n");
    }
}

// ---------------------------------------------------------------------------------------------
// firmware

TEST_F(CliTest, FirmwareUpdateChangesTheVersion)
{
    ASSERT_TRUE(makeUpdateFile(QStringLiteral("fw.upf"), QStringLiteral("1.42"), words({"--size", "2K"})));
    RunResult r = sim(words({"info"}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("Device Version: 1.00\n"))) << r.out.toStdString();

    r = sim(words({"firmware", "fw.upf"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Update firmware successful!\n"));

    r = sim(words({"info"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("Device Version: 1.42\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("Self Check successful!"))) << r.out.toStdString();
}

TEST_F(CliTest, FirmwareWithBadCrcDoesNotStart)
{
    ASSERT_TRUE(makeUpdateFile(QStringLiteral("bad.upf"), QStringLiteral("1.43"),
                               words({"--size", "1K", "--bad-crc"})));
    ASSERT_TRUE(makeUpdateFile(QStringLiteral("good.upf"), QStringLiteral("1.44"), words({"--size", "1K"})));

    // The download itself reads back intact; the CRC is the bootloader's to check when it
    // restarts. The command follows the restart and reports the bootloader that came back.
    RunResult r = sim(words({"firmware", "bad.upf"}));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.out, QString());
    EXPECT_TRUE(r.err.contains(QLatin1String("Update firmware fail!\n"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("bootloader"))) << r.err.toStdString();

    // The bootloader keeps the image from starting: the programmer stays the bootloader.
    r = sim(words({"info"}));
    EXPECT_TRUE(r.out.contains(QLatin1String("Device Type: BOOTLOADER\n"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QLatin1String("1.43"))) << r.out.toStdString();

    // A good file brings it back, straight from the bootloader.
    r = sim(words({"firmware", "good.upf"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = sim(words({"info"}));
    EXPECT_TRUE(r.out.contains(QLatin1String("Device Version: 1.44\n"))) << r.out.toStdString();
}

TEST_F(CliTest, FirmwareNeedsAnUpfFile)
{
    ASSERT_TRUE(makeUpdateFile(QStringLiteral("fw.bin"), QStringLiteral("1.42")));
    const RunResult r = sim(words({"firmware", "fw.bin"}));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String(".upf"))) << r.err.toStdString();
    EXPECT_FALSE(exists(QStringLiteral("config/Simulator.state"))) << "no update ran";
}

// ---------------------------------------------------------------------------------------------
// --trace and --lang

TEST_F(CliTest, TraceLogsEveryTransferOfAWrite)
{
    const QByteArray data = randomBytes(256, 4);
    writeFile(QStringLiteral("data.bin"), data);
    const RunResult r = sim(words({"-c", "AT24C02", "--trace", "trace.txt", "write", "data.bin"}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList trace = traceLines(readFile(QStringLiteral("trace.txt")));

    const auto count = [&](const QString& prefix) {
        return std::count_if(trace.begin(), trace.end(),
                             [&](const QString& l) { return l.startsWith(prefix); });
    };
    EXPECT_EQ(count(QStringLiteral("open rc=1")), 1);
    EXPECT_EQ(count(QStringLiteral("control type=0xC0 req=0x54 ")), 1) << "type";
    EXPECT_EQ(count(QStringLiteral("control type=0xC0 req=0x56 ")), 1) << "version";
    EXPECT_GE(count(QStringLiteral("control type=0xC0 req=0x41 ")), 1) << "completion";
    // One frame, its answer and 32 pages of 8 bytes, each in its own claim and release.
    EXPECT_EQ(count(QStringLiteral("bulk-out ep=0x02 len=64 rc=64 data=05 24 ")), 1);
    EXPECT_EQ(count(QStringLiteral("bulk-in ep=0x81 len=64 rc=64 data=05 ")), 1);
    EXPECT_EQ(count(QStringLiteral("bulk-out ep=0x02 len=8 rc=8 data=")), 32);
    EXPECT_EQ(count(QStringLiteral("claim if=0 rc=0")), 34);
    EXPECT_EQ(count(QStringLiteral("release if=0 rc=0")), 34);

    // The first page goes out as it stands in the file.
    const qsizetype firstPage =
        trace.indexOf(QRegularExpression(QStringLiteral("bulk-out ep=0x02 len=8 .*")));
    ASSERT_GE(firstPage, 0);
    EXPECT_TRUE(trace[firstPage].endsWith(QString::fromLatin1(data.left(8).toHex(' ').toUpper())))
        << trace[firstPage].toStdString();
    // Each bulk transfer sits between a claim and a release.
    EXPECT_EQ(trace[firstPage - 1], QStringLiteral("claim if=0 rc=0"));
    EXPECT_EQ(trace[firstPage + 1], QStringLiteral("release if=0 rc=0"));
}

TEST_F(CliTest, LangShowsTheChineseText)
{
    RunResult r = sim(words({"-c", "AT24C02", "--lang", "简体中文", "erase"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QString::fromUtf8("擦除成功！ [耗时: "))) << r.out.toStdString();

    // The choice is for that run only.
    r = sim(words({"-c", "AT24C02", "erase"}));
    EXPECT_TRUE(r.out.startsWith(QLatin1String("Erase successful!"))) << r.out.toStdString();
}

} // namespace
} // namespace kq::test

// ---------------------------------------------------------------------------------------------
// Ctrl+C and SIGTERM

namespace kq::test {
namespace {

struct InterruptCase
{
    const char* name;
    int signal;
    const char* command;
    int exitCode;
    const char* text;
};

void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliInterrupt : public CliTest, public ::testing::WithParamInterface<InterruptCase>
{
};

// A 16 MiB flash in real time: its erase takes about 40 s, its write several seconds. The signal
// comes once the step is under way; the command ends as cancelled at once, and a read writes no file.
TEST_P(CliInterrupt, CancelsTheRunningStep)
{
    const InterruptCase& c = GetParam();
    writeFile(QStringLiteral("image.bin"), randomBytes(4096, 1));
    QStringList args{QStringLiteral("--config"),   path(QStringLiteral("config")),
                     QStringLiteral("--simulate"), QStringLiteral("--sim-speed"),
                     QStringLiteral("1"),          QStringLiteral("-c"),
                     QStringLiteral("W25Q128JV")};
    args += QString::fromLatin1(c.command).split(QLatin1Char(' '));
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProgram(QDir(binDir()).filePath(QStringLiteral("kq3857v-cli")));
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    ASSERT_TRUE(process.waitForStarted(kRunTimeoutMs));
    // Plain progress lines on a pipe: the first one says the step has begun.
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    QByteArray progress;
    while (progress.isEmpty() && timer.elapsed() < kRunTimeoutMs) {
        process.waitForReadyRead(50);
        progress += process.readAllStandardError();
    }
    ASSERT_FALSE(progress.isEmpty()) << "the step never began";
    QThread::msleep(100);
    ::kill(pid_t(process.processId()), c.signal);
    timer.restart();
    ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs));
    std::printf("[ figures  ] %s: ended %lld ms after the signal\n", c.name,
                static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()),
              QString::fromUtf8(c.text) + QLatin1Char('\n'));
    EXPECT_FALSE(exists(QStringLiteral("out.bin"))) << "nothing is saved from a cancelled read";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliInterrupt,
    ::testing::Values(InterruptCase{"EraseCtrlC", SIGINT, "erase", 130,
                                    "Operation cancelled! The chip is now partly erased."},
                      InterruptCase{"EraseTerm", SIGTERM, "erase", 143,
                                    "Operation cancelled! The chip is now partly erased."},
                      // The sequence's erase is under way when the signal comes.
                      InterruptCase{"AutoCtrlC", SIGINT, "auto image.bin", 130,
                                    "Operation cancelled! The chip is now partly erased."}),
    CaseName());

} // namespace
} // namespace kq::test
