// The encoder command of kq3857v-cli, run as a program against the simulated programmer: the
// stored parameters, the key and image it shows, and production programming with serial advance.
#include "encoder/EncoderImage.h"
#include "encoder/EncoderParams.h"
#include "encoder/KeyGenerator.h"
#include "settings/SettingsStore.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace kq {
namespace {

using test::RunResult;

// Real time one run may take before it is killed and fails.
constexpr int kEncoderRunTimeoutMs = 30000;

/// "AA BB ..." as the command prints an image and the trace prints a transfer.
QString byteText(const EncoderImage& image)
{
    QStringList bytes;
    for (std::uint8_t b : image)
        bytes.append(QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
    return bytes.join(QLatin1Char(' '));
}

QString keyText(const CryptKey& key)
{
    QString text;
    for (auto it = key.rbegin(); it != key.rend(); ++it)
        text += QStringLiteral("%1").arg(*it, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

/// The line of stdout that starts with prefix, without the prefix.
QString lineAfter(const QString& out, const QString& prefix)
{
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}

/// The 24-byte data transfers of a trace, in order (the image sent, then the image read back).
QStringList imageTransfers(const QString& tracePath)
{
    QStringList found;
    static const QRegularExpression data(QStringLiteral("^bulk-(?:out|in) .* len=24 rc=24 data=(.*)$"));
    for (const QString& line : test::traceLines(test::readFile(tracePath))) {
        const QRegularExpressionMatch m = data.match(line.trimmed());
        if (m.hasMatch())
            found.append(m.captured(1));
    }
    return found;
}

/// The bulk transfer lines of a trace; the simulator's fault positions count exactly these.
QStringList bulkTransfers(const QString& tracePath)
{
    QStringList found;
    for (const QString& line : test::traceLines(test::readFile(tracePath))) {
        if (line.startsWith(QLatin1String("bulk-")))
            found.append(line);
    }
    return found;
}

class EncoderCli : public test::TempFolderTest
{
protected:
    /// Runs kq3857v-cli with this test's own config folder and the simulator on its stepped clock
    /// (no step takes real time, and no outcome depends on how busy the machine is).
    RunResult run(const QStringList& args) const
    {
        return test::runProgram(QDir(test::binDir()).filePath(QStringLiteral("kq3857v-cli")),
                                QStringList{QStringLiteral("--config"), m_dir.path(),
                                            QStringLiteral("--simulate"), QStringLiteral("--sim-speed"),
                                            QStringLiteral("0")} +
                                    args,
                                m_dir.path(), kEncoderRunTimeoutMs);
    }

    SettingsStore store() const { return SettingsStore(m_dir.filePath(QStringLiteral("Setting.ini"))); }
    QString stored(const QString& chip, const char* key) const
    {
        return store().read(encoderSection(chip), QLatin1String(key), QStringLiteral("<missing>"));
    }

    /// Bulk transfers of one encoder write, and the position among them of the read-back's data.
    void measureOnePart(int* perPart, int* readBackData)
    {
        const RunResult r =
            run({QStringLiteral("-c"), QStringLiteral("HCS301"), QStringLiteral("--trace"),
                 path("measure.trace"), QStringLiteral("encoder"), QStringLiteral("--write")});
        ASSERT_EQ(r.exitCode, 0) << r;
        const QStringList transfers = bulkTransfers(path("measure.trace"));
        *perPart = int(transfers.size());
        *readBackData = 0;
        for (int i = 0; i < transfers.size(); ++i) {
            if (transfers[i].startsWith(QLatin1String("bulk-in")) &&
                transfers[i].contains(QLatin1String(" len=24 ")))
                *readBackData = i + 1;
        }
        ASSERT_GT(*readBackData, 0) << "no read-back in the trace";
    }
};

TEST_F(EncoderCli, ShowPrintsKeyImageAndWordTable)
{
    const RunResult r = run({"-c", "HCS301", "encoder", "--serial", "0000ABCD", "--auto-shutdown", "on",
                             "--baud", "2", "--trip", "1", "--show"});
    ASSERT_EQ(r.exitCode, 0) << r;

    const QString image = lineAfter(r.out, QStringLiteral("image: "));
    const QStringList bytes = image.split(QLatin1Char(' '));
    ASSERT_EQ(bytes.size(), 24) << r;
    EXPECT_EQ(bytes.mid(14, 2).join(' '), QStringLiteral("00 80"));
    EXPECT_EQ(bytes.mid(22, 2).join(' '), QStringLiteral("CD 53"));

    EncoderParams p;
    p.serial = QStringLiteral("0000ABCD");
    p.autoShutdown = true;
    p.baudRate = 2;
    p.tripPoint = 1;
    EXPECT_EQ(image, byteText(buildEncoderImage(QStringLiteral("HCS301"), p)));
    EXPECT_EQ(lineAfter(r.out, QStringLiteral("key: ")), QStringLiteral("0000000000000000"));

    // The table: word number, buffer bytes, value.
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("(?m)^\\s*7\\s+14-15\\s+0x8000\\s")))) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("(?m)^\\s*11\\s+22-23\\s+0x53CD\\s")))) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("(?m)^\\s*6\\s+12-13\\s+0xABCD\\s")))) << r;
}

TEST_F(EncoderCli, KeyOfEveryMethodIsTheCoreKey)
{
    const QString manu = QStringLiteral("0123456789ABCDEF");
    const QString seed = QStringLiteral("89ABCDEF");
    const QString serial = QStringLiteral("F2345678"); // bits 28-31 set: Normal and Secure Decrypt drop them
    const struct
    {
        const char* option;
        KeygenType type;
    } cases[] = {{"simple", KeygenType::Simple},
                 {"normal", KeygenType::Normal},
                 {"Secure-XOR", KeygenType::SecureXor},
                 {"secure-decrypt", KeygenType::SecureDecrypt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const RunResult r = run({"-c", "HCS201", "encoder", "--manu-code", manu, "--seed", seed, "--serial",
                                 serial, "--keygen", c.option, "--show"});
        ASSERT_EQ(r.exitCode, 0) << r;

        SerialBytes s{};
        CryptKey d{}, m{};
        const auto sb = hexTextToBytes(serial, 4), db = hexTextToBytes(seed, 8), mb = hexTextToBytes(manu, 8);
        std::copy(sb.begin(), sb.end(), s.begin());
        std::copy(db.begin(), db.end(), d.begin());
        std::copy(mb.begin(), mb.end(), m.begin());
        const CryptKey expected = deriveCryptKey(int(c.type), s, d, m, CryptKey{});
        EXPECT_EQ(lineAfter(r.out, QStringLiteral("key: ")), keyText(expected)) << r;
        EXPECT_EQ(stored("HCS201", "KEYGEN_TYPE"), QString::number(int(c.type)));

        EncoderParams p;
        p.manuCode = manu;
        p.seed = seed;
        p.serial = serial;
        p.keygenType = int(c.type);
        EXPECT_EQ(lineAfter(r.out, QStringLiteral("image: ")),
                  byteText(buildEncoderImage(QStringLiteral("HCS201"), p)));
    }
}

TEST_F(EncoderCli, OptionsPersistPerModelInThePageFormat)
{
    RunResult r = run({"-c",
                       "HCS201",
                       "encoder",
                       "--manu-code",
                       "fedcba9876543210",
                       "--keygen",
                       "normal",
                       "--seed",
                       "1234abcd",
                       "--serial",
                       "00000FFF",
                       "--sync",
                       "12",
                       "--baud",
                       "1",
                       "--trip",
                       "3",
                       "--min-four-tx",
                       "on",
                       "--auto-increase",
                       "on"});
    ASSERT_EQ(r.exitCode, 0) << r;
    // Texts as typed, indexes in decimal, switches TRUE/FALSE: what the window's page reads back.
    EXPECT_EQ(stored("HCS201", "MFC_CODE"), QStringLiteral("fedcba9876543210"));
    EXPECT_EQ(stored("HCS201", "KEYGEN_TYPE"), QStringLiteral("1"));
    EXPECT_EQ(stored("HCS201", "SEED"), QStringLiteral("1234abcd"));
    EXPECT_EQ(stored("HCS201", "SERIAL_NUM"), QStringLiteral("00000FFF"));
    EXPECT_EQ(stored("HCS201", "SYNC"), QStringLiteral("12"));
    EXPECT_EQ(stored("HCS201", "BAUDRATE"), QStringLiteral("1"));
    EXPECT_EQ(stored("HCS201", "TRIP_POINT"), QStringLiteral("3"));
    EXPECT_EQ(stored("HCS201", "MTX4"), QStringLiteral("TRUE"));
    EXPECT_EQ(stored("HCS201", "AUTO_INCREASE"), QStringLiteral("TRUE"));
    EXPECT_EQ(stored("HCS201", "AUTO_SHUTDOWN"), QStringLiteral("<missing>")); // not given, not written
    EXPECT_EQ(stored("HCS200", "SERIAL_NUM"), QStringLiteral("<missing>"));    // another model's section

    // A later run without options works with what was stored.
    r = run({"-c", "HCS201", "encoder"});
    ASSERT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("Keygen Type:\\s+Normal\n")))) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("Trip Point:\\s+6.75V \\(index 3\\)\n"))))
        << r;
    EXPECT_TRUE(r.out.contains(
        QRegularExpression(QStringLiteral("Auto Shutdown:\\s+off  \\(not used by HCS201\\)\n"))))
        << r;

    r = run({"-c", "HCS201", "encoder", "--show"});
    ASSERT_EQ(r.exitCode, 0) << r;
    const EncoderParams p = loadEncoderParams(store(), encoderSection(QStringLiteral("HCS201")));
    EXPECT_EQ(lineAfter(r.out, QStringLiteral("image: ")),
              byteText(buildEncoderImage(QStringLiteral("HCS201"), p)));
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("(?m)^\\s*10\\s+20-21\\s+0x0FFF\\s")))) << r;
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("(?m)^\\s*11\\s+22-23\\s+0x0170\\s")))) << r;
}

TEST_F(EncoderCli, RefusedOptionsAreUsageErrorsAndStoreNothing)
{
    // Each line also carries a valid value (a serial, or a SYNC where the serial is the subject),
    // which must not be stored either.
    const struct
    {
        const char* chip;
        QStringList options;
        const char* message; ///< expected on stderr; empty: only the exit status is checked
    } cases[] = {
        {"HCS101", {"--seed", "1"}, "HCS101 does not use --seed"},
        {"HCS101", {"--manu-code", "1"}, "HCS101 does not use --manu-code"},
        {"HCS101", {"--keygen", "normal"}, "HCS101 does not use --keygen"},
        {"HCS101", {"--auto-shutdown", "on"}, "HCS101 does not use --auto-shutdown"},
        {"HCS201", {"--auto-shutdown", "off"}, "HCS201 does not use --auto-shutdown"},
        {"HCS301", {"--min-four-tx", "on"}, "HCS301 does not use --min-four-tx"},
        {"HCS301", {"--serial", "123456789"}, "--serial takes 1 to 8 hexadecimal digits"},
        {"HCS301", {"--serial", "0x12"}, "--serial takes"},
        {"HCS301", {"--serial", ""}, "--serial takes"},
        {"HCS301", {"--sync", "12345"}, "--sync takes 1 to 4"},
        {"HCS301", {"--manu-code", "0123456789ABCDEF0"}, "--manu-code takes 1 to 16"},
        {"HCS301", {"--seed", "12g4"}, "--seed takes"},
        {"HCS301", {"--baud", "4"}, "--baud takes an index"},
        {"HCS201", {"--baud", "2"}, "--baud takes an index"},
        {"HCS301", {"--trip", "2"}, "--trip takes an index"},
        {"HCS201", {"--trip", "-1"}, "--trip takes an index"},
        {"HCS301", {"--baud", "one"}, "--baud takes an index"},
        {"HCS301", {"--keygen", "fast"}, "--keygen takes simple, normal, secure-xor, secure-decrypt"},
        {"HCS301", {"--auto-increase", "yes"}, "--auto-increase takes on or off"},
        {"HCS301", {"--write", "--count", "0"}, "--count takes"},
        {"HCS301", {"--count", "2"}, "--count needs --write"},
        {"W25Q64JV", {}, "needs a chip of type \"HOPPING CODE\""},
        {"NOSUCHCHIP", {}, "no chip named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.chip), c.options.join(' ')).toStdString());
        const QStringList valid = c.options.contains(QStringLiteral("--serial"))
                                      ? QStringList{"--sync", "0042"}
                                      : QStringList{"--serial", "00001234"};
        const RunResult r = run(QStringList{"-c", c.chip, "encoder"} + valid + c.options);
        EXPECT_EQ(r.exitCode, 2) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r;
        EXPECT_EQ(stored(QLatin1String(c.chip), "SERIAL_NUM"), QStringLiteral("<missing>"));
        EXPECT_EQ(stored(QLatin1String(c.chip), "SYNC"), QStringLiteral("<missing>"));
    }

    // Encoder options given to another command are not silently ignored.
    const RunResult r = run({"-c", "HCS301", "erase", "--serial", "1"});
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("--serial belongs to the encoder command"))) << r;
}

TEST_F(EncoderCli, WriteCountProgramsConsecutiveSerials)
{
    const struct
    {
        const char* chip;
        const char* first;
        bool autoIncrease;
        QStringList serials; ///< programmed, in order
        const char* storedAfter;
    } cases[] = {
        {"HCS301", "0000ABCD", true, {"0000ABCD", "0000ABCE", "0000ABCF"}, "0000ABD0"},
        {"HCS201", "FFFFFFFE", true, {"FFFFFFFE", "FFFFFFFF", "00000000"}, "00000001"},
        {"HCS301", "00000042", false, {"00000042", "00000042", "00000042"}, "00000042"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 from %2").arg(QLatin1String(c.chip), QLatin1String(c.first)).toStdString());
        QFile::remove(path("run.trace"));
        QFile::remove(path("chip.img"));
        const RunResult r =
            run({"-c", c.chip, "--trace", path("run.trace"), "--sim-image", path("chip.img"), "encoder",
                 "--serial", c.first, "--auto-increase", c.autoIncrease ? "on" : "off", "--keygen", "normal",
                 "--write", "--count", "3"});
        ASSERT_EQ(r.exitCode, 0) << r;
        EXPECT_EQ(stored(QLatin1String(c.chip), "SERIAL_NUM"), QLatin1String(c.storedAfter));

        // Each part's image was rebuilt for its own serial (the key too, with Normal) and read back
        // equal; the chip left in the socket holds the last one.
        EncoderParams p = loadEncoderParams(store(), encoderSection(QLatin1String(c.chip)));
        QStringList expected;
        for (int part = 0; part < 3; ++part) {
            p.serial = c.serials[part];
            const QString image = byteText(buildEncoderImage(QLatin1String(c.chip), p));
            expected << image << image;
            EXPECT_TRUE(r.out.contains(
                QStringLiteral("part %1/3  serial %2  Write successful!").arg(part + 1).arg(c.serials[part])))
                << r;
        }
        EXPECT_EQ(imageTransfers(path("run.trace")), expected);
        ASSERT_TRUE(exists("chip.img"));
        EXPECT_EQ(QString::fromLatin1(readFile("chip.img").toHex(' ').toUpper()), expected.last());
    }
}

TEST_F(EncoderCli, ReadBackFaultOnSecondPartStopsWithItsSerialStored)
{
    int perPart = 0, readBack = 0;
    ASSERT_NO_FATAL_FAILURE(measureOnePart(&perPart, &readBack));
    const int k = perPart + readBack; // the read-back of part 2

    const RunResult r = run({"-c", "HCS301", "--sim-fault", QStringLiteral("timeout@%1").arg(k), "encoder",
                             "--serial", "00C0FFEE", "--auto-increase", "on", "--write", "--count", "3"});
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_TRUE(r.out.contains(QLatin1String("part 1/3  serial 00C0FFEE  Write successful!"))) << r;
    EXPECT_TRUE(r.out.contains(QLatin1String("part 2/3  serial 00C0FFEF  Write fail!"))) << r;
    EXPECT_FALSE(r.out.contains(QLatin1String("part 3/3"))) << r;
    EXPECT_EQ(stored("HCS301", "SERIAL_NUM"), QStringLiteral("00C0FFEF"));

    // The next run starts with the part that failed.
    const RunResult again = run({"-c", "HCS301", "encoder", "--write"});
    EXPECT_EQ(again.exitCode, 0) << again;
    EXPECT_TRUE(again.out.contains(QLatin1String("part 1/1  serial 00C0FFEF  Write successful!"))) << again;
    EXPECT_EQ(stored("HCS301", "SERIAL_NUM"), QStringLiteral("00C0FFF0"));
}

// Every simulated fault at the first, a middle and the last bulk transfer of one encoder write.
// Faults of the link's data path fail the part and keep its serial; the others concern erases,
// self checks, identification or ID reads, none of which an encoder write uses once connected.
TEST_F(EncoderCli, FaultTable)
{
    int perPart = 0, readBack = 0;
    ASSERT_NO_FATAL_FAILURE(measureOnePart(&perPart, &readBack));
    ASSERT_GE(perPart, 3);

    const struct
    {
        const char* kind;
        bool failsWrite;
    } kinds[] = {{"timeout", true},         {"short", true},    {"unplug", true},   {"busy-forever", false},
                 {"selfcheck-fail", false}, {"no-type", false}, {"wrong-id", false}};
    const int positions[] = {1, (perPart + 1) / 2, perPart};

    for (const auto& kind : kinds) {
        for (int at : positions) {
            const QString fault = QStringLiteral("%1@%2").arg(QLatin1String(kind.kind)).arg(at);
            SCOPED_TRACE(fault.toStdString());
            ASSERT_TRUE(store().write(encoderSection(QStringLiteral("HCS301")), QStringLiteral("SERIAL_NUM"),
                                      QStringLiteral("00001000")));
            const RunResult r =
                run({"-c", "HCS301", "--sim-fault", fault, "encoder", "--auto-increase", "on", "--write"});
            if (kind.failsWrite) {
                EXPECT_EQ(r.exitCode, 1) << r;
                EXPECT_TRUE(r.out.contains(QLatin1String("part 1/1  serial 00001000  Write fail!"))) << r;
                EXPECT_EQ(stored("HCS301", "SERIAL_NUM"), QStringLiteral("00001000"));
            } else {
                EXPECT_EQ(r.exitCode, 0) << r;
                EXPECT_TRUE(r.out.contains(QLatin1String("part 1/1  serial 00001000  Write successful!")))
                    << r;
                EXPECT_EQ(stored("HCS301", "SERIAL_NUM"), QStringLiteral("00001001"));
            }
        }
    }

    // A programmer that never connects or is never identified: exit 3, nothing programmed.
    for (const char* fault : {"unplug", "no-type"}) {
        SCOPED_TRACE(fault);
        const RunResult r = run({"-c", "HCS301", "--sim-fault", fault, "encoder", "--serial", "00002000",
                                 "--auto-increase", "on", "--write"});
        EXPECT_EQ(r.exitCode, 3) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String("Device is not connected!"))) << r;
        EXPECT_FALSE(r.out.contains(QLatin1String("part 1/1"))) << r;
        EXPECT_EQ(stored("HCS301", "SERIAL_NUM"), QStringLiteral("00002000"));
    }
}

} // namespace
} // namespace kq
