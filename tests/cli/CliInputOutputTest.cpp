// Inputs and outputs the command line meets outside the happy path: images from a pipe, outputs
// that cannot be written, encoders asked for an image, and catalogue records of an unknown type.
// Each is found out before the programmer is touched, and never reported as a success.

#include "CliTestSupport.h"

#include "catalogue/ChipCatalogue.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <optional>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

/// Runs the command line with input on its standard input; out and err get what it printed.
int runWithInput(const QString& config, const QString& dir, const QStringList& args, const QByteArray& input,
                 QByteArray* out, QByteArray* err)
{
    // Builds its own process instead of using sim, because these cases must feed bytes to standard
    // input. The arguments always start with --config, --simulate and --sim-speed, so every run
    // talks to the simulated programmer. A start or finish that takes longer than kRunTimeoutMs
    // returns -1, which no case expects, so the caller's ASSERT_EQ fails.
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProgram(QDir(binDir()).filePath(QStringLiteral("kq3857v-cli")));
    process.setArguments(QStringList{QStringLiteral("--config"), config, QStringLiteral("--simulate"),
                                     QStringLiteral("--sim-speed"), QLatin1String(kSimSpeed)} +
                         args);
    process.start();
    if (!process.waitForStarted(kRunTimeoutMs))
        return -1;
    // The whole input is handed over before any wait, and the channel is then closed. A program
    // that reads standard input to its end sees no end of file until the close, and would sit out
    // the full timeout.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(kRunTimeoutMs))
        return -1;
    *out = process.readAllStandardOutput();
    *err = process.readAllStandardError();
    return process.exitCode();
}

TEST_F(CliTest, AnImageFromAPipeIsReadToItsEnd)
{
    // A pipe has no size to go by; before, nothing was read and the chip was written with 0xFF.
    const QByteArray image = randomBytes(256, 7);
    QByteArray out;
    QByteArray err;
    ASSERT_EQ(
        runWithInput(path(QStringLiteral("config")), m_dir.path(),
                     {QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--sim-image"),
                      QStringLiteral("chip.img"), QStringLiteral("write"), QStringLiteral("/dev/stdin")},
                     image, &out, &err),
        0)
        << err.toStdString();
    // The simulator's image file holds the chip's contents after the run, so it serves as the chip
    // for the comparison.
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), image);
}

TEST_F(CliTest, DashIsStandardInputAndOutput)
{
    const QByteArray image = randomBytes(256, 9);
    QByteArray out;
    QByteArray err;
    const QString config = path(QStringLiteral("config"));
    ASSERT_EQ(runWithInput(config, m_dir.path(),
                           {QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--sim-image"),
                            QStringLiteral("chip.img"), QStringLiteral("write"), QStringLiteral("-")},
                           image, &out, &err),
              0)
        << err.toStdString();
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), image);

    // Reading into "-": the bytes alone on standard output, every word on standard error.
    ASSERT_EQ(runWithInput(config, m_dir.path(),
                           {QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--sim-image"),
                            QStringLiteral("chip.img"), QStringLiteral("read"), QStringLiteral("-")},
                           {}, &out, &err),
              0)
        << err.toStdString();
    // Standard output must equal the image byte for byte. Any status text on it would corrupt a
    // dump piped elsewhere, which is why the success line is looked for on standard error.
    EXPECT_EQ(out, image);
    EXPECT_TRUE(err.contains("Read successful!")) << err.toStdString();
}

// --- The image's format: told by the content, or named with --format ---------------------------

struct FormatCase
{
    const char* name;
    const char* file;   ///< "-" and "/dev/stdin" take input; any other name is written first
    const char* format; ///< --format's value, or nullptr
    QByteArray input;
    // In the cases below this is 0 for an image that was taken and 2 for one refused by its named
    // format.
    int exitCode;
    std::optional<QByteArray> chip; ///< the chip afterwards; nullopt: as it was
};

// Found by googletest through argument lookup; it prints only the case name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliImageFormat : public CliTest, public ::testing::WithParamInterface<FormatCase>
{
};

// An S-record with four bytes at 0x10 (S1), and the chip those bytes give.
const QByteArray kSRecord = "S0030000FC\nS107001001020304DE\nS9030000FC\n";
// The bytes the S-record does not name keep 0xFF, the fill, so only 0x10 to 0x13 differ from an
// erased chip.
QByteArray sRecordChip()
{
    QByteArray chip(256, '\xFF');
    chip.replace(0x10, 4, "\x01\x02\x03\x04");
    return chip;
}

TEST_P(CliImageFormat, WritesWhatTheFileHolds)
{
    const FormatCase& c = GetParam();
    // 0x5A is neither the 0xFF fill nor zero, so a chip left untouched can be told apart from one
    // that was written with fill or with nothing.
    const QByteArray before(256, '\x5A');
    writeFile(QStringLiteral("chip.img"), before);
    const QString file = QString::fromUtf8(c.file);
    // Only these two names read the pipe. Every other name is created on disk with c.input, and
    // the process then gets empty standard input.
    const bool fromInput = file == QLatin1String("-") || file == QLatin1String("/dev/stdin");
    if (!fromInput)
        writeFile(file, c.input);
    QStringList args{QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--sim-image"),
                     QStringLiteral("chip.img")};
    if (c.format)
        args << QStringLiteral("--format") << QString::fromUtf8(c.format);
    args << QStringLiteral("write") << file;
    QByteArray out;
    QByteArray err;
    // EXPECT rather than ASSERT, so the chip is still checked when the exit code is wrong.
    EXPECT_EQ(runWithInput(path(QStringLiteral("config")), m_dir.path(), args,
                           fromInput ? c.input : QByteArray(), &out, &err),
              c.exitCode)
        << err.toStdString();
    // A refused image has nullopt here and must leave the 0x5A bytes written above.
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), c.chip.value_or(before));
}

// Namespace-scope constants are initialised in order of definition within one file, so kImage
// already holds its bytes when kHex converts it to Intel HEX text.
const QByteArray kImage = randomBytes(256, 21);
const QByteArray kHex = toIntelHex(kImage).toLatin1();

// HexUnderABinName and HexNamedForABinFile show that the content or --format wins over the
// extension. ColonBinaryStaysBinary shows that a leading ':' alone does not make an image HEX.
// With --format bin, HEX text is taken as raw bytes and only its first 256 fit the chip, hence
// kHex.left(256).
INSTANTIATE_TEST_SUITE_P(
    Cli, CliImageFormat,
    ::testing::Values(FormatCase{"HexOnStandardInput", "-", nullptr, kHex, 0, kImage},
                      FormatCase{"HexThroughDevStdin", "/dev/stdin", nullptr, kHex, 0, kImage},
                      FormatCase{"SRecordsOnStandardInput", "-", nullptr, kSRecord, 0, sRecordChip()},
                      FormatCase{"IhexExtension", "toboot.ihex", nullptr, kHex, 0, kImage},
                      FormatCase{"HexUnderABinName", "firmware.bin", nullptr, kHex, 0, kImage},
                      FormatCase{"ColonBinaryStaysBinary", "-", nullptr, ":" + kImage.mid(1), 0,
                                 ":" + kImage.mid(1)},
                      FormatCase{"HexNamedBinaryIsTheText", "-", "bin", kHex, 0, kHex.left(256)},
                      FormatCase{"SRecordsNamedOnStandardInput", "-", "srec", kSRecord, 0, sRecordChip()},
                      FormatCase{"HexNamedForABinFile", "text.bin", "ihex", kHex, 0, kImage},
                      FormatCase{"SRecordsRefusedAsHex", "-", "ihex", kSRecord, 2, std::nullopt},
                      FormatCase{"BinaryRefusedAsSRecords", "-", "srec", kImage, 2, std::nullopt}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

TEST_F(CliTest, ReadSavesInTheNamedFormat)
{
    const QByteArray image = randomBytes(256, 22);
    writeFile(QStringLiteral("chip.img"), image);
    QByteArray out;
    QByteArray err;
    const QStringList chip{QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--sim-image"),
                           QStringLiteral("chip.img")};
    ASSERT_EQ(runWithInput(path(QStringLiteral("config")), m_dir.path(),
                           chip + QStringList{QStringLiteral("--format"), QStringLiteral("ihex"),
                                              QStringLiteral("read"), QStringLiteral("-")},
                           {}, &out, &err),
              0)
        << err.toStdString();
    // The ihex dump on standard output is parsed back for 256 bytes and must give the chip
    // unchanged.
    EXPECT_EQ(fromIntelHex(out, 256), image);
    ASSERT_EQ(runWithInput(path(QStringLiteral("config")), m_dir.path(),
                           chip + QStringList{QStringLiteral("--format"), QStringLiteral("srec"),
                                              QStringLiteral("read"), QStringLiteral("out.bin")},
                           {}, &out, &err),
              0)
        << err.toStdString();
    // An S-record file starts with an S0 header record. That prefix is enough to show the srec
    // format was used even though the name ends in .bin.
    EXPECT_TRUE(readFile(QStringLiteral("out.bin")).startsWith("S0"))
        << readFile(QStringLiteral("out.bin")).left(40).toStdString();
    // Read back through the content: the S-records under a .bin name give the chip's bytes again.
    writeFile(QStringLiteral("chip.img"), QByteArray(256, '\0'));
    ASSERT_EQ(runWithInput(path(QStringLiteral("config")), m_dir.path(),
                           chip + QStringList{QStringLiteral("write"), QStringLiteral("out.bin")}, {}, &out,
                           &err),
              0)
        << err.toStdString();
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), image);
}

TEST_F(CliTest, FormatIsCheckedBeforeTheProgrammerIsTouched)
{
    writeFile(QStringLiteral("image.bin"), QByteArray(256, '\0'));
    // Every case must end with exit code 2 and its message. The first case names a format that
    // does not exist; the others name a format for a command that takes or gives no image.
    const struct
    {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"-c", "AT24C02", "--format", "hex", "write", "image.bin"},
         "--format takes bin, ihex or srec, not 'hex'"},
        {{"-c", "AT24C02", "--format", "ihex", "erase"}, "erase does not"},
        {{"--format", "srec", "detect"}, "detect does not"},
        {{"-c", "AT24C02", "--format", "bin", "checksum", "--chip"}, "checksum --chip reads none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const RunResult r = sim(QStringList{QStringLiteral("--trace"), QStringLiteral("trace.txt")} + c.args);
        EXPECT_EQ(r.exitCode, 2) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r;
        // Only bulk transfers carry data, so a trace without "bulk" shows the refusal came before
        // any data reached the programmer.
        EXPECT_FALSE(readFile(QStringLiteral("trace.txt")).contains("bulk")) << "the programmer was used";
    }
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
    // mkpath creates adir inside the test directory, so the AFolder case names a folder that
    // really exists.
    QDir(m_dir.path()).mkpath(QStringLiteral("adir"));
    const RunResult r = sim({QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--trace"),
                             QStringLiteral("trace.txt"), QStringLiteral("read"), QString::fromUtf8(c.file)});
    EXPECT_EQ(r.exitCode, c.exitCode);
    // An empty standard output shows that no success text was printed alongside the error.
    EXPECT_TRUE(r.out.isEmpty()) << "no success text: " << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    EXPECT_FALSE(readFile(QStringLiteral("trace.txt")).contains("bulk")) << "the chip was not read";
}

// Each case names an output that cannot be written to: a folder that is absent, an existing
// folder, or an empty name. All must end with code 2.
INSTANTIATE_TEST_SUITE_P(Cli, CliOutput,
                         ::testing::Values(OutputCase{"MissingFolder", "nowhere/x.bin", 2, "the folder"},
                                           OutputCase{"AFolder", "adir", 2, "it is a folder"},
                                           OutputCase{"EmptyName", "", 2, "not an empty one"}),
                         [](const ::testing::TestParamInfo<OutputCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(CliTest, EncodersAreNotReadOrVerifiedAsImages)
{
    // 24 zero bytes stand in for a dump. The check at the end shows that neither read nor verify
    // replaced the file.
    writeFile(QStringLiteral("image.bin"), QByteArray(24, '\0'));
    for (const char* command : {"read", "verify"}) {
        SCOPED_TRACE(command);
        const RunResult r = sim({QStringLiteral("-c"), QStringLiteral("HCS301"), QLatin1String(command),
                                 QStringLiteral("image.bin")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // The error points to the encoder command instead of producing a dump.
        EXPECT_TRUE(r.err.contains(QLatin1String("encoder --show"))) << r.err.toStdString();
    }
    EXPECT_EQ(readFile(QStringLiteral("image.bin")), QByteArray(24, '\0')) << "no made-up dump saved";
}

TEST_F(CliTest, AChipOfAnUnknownTypeSaysSo)
{
    ChipCatalogue installed;
    // The installed catalogue supplies a real AT24C02 record to copy.
    ASSERT_TRUE(installed.loadCatalogue(binDir() + QLatin1String("/device.dat")));
    const ChipRecord* at24 =
        installed.findChip(QStringLiteral("24 EEPROM"), QStringLiteral("Atmel"), QStringLiteral("AT24C02"));
    ASSERT_NE(at24, nullptr);
    // Copying keeps every other field of a working AT24C02 record. Only the type and the name
    // change, so the unknown type is the only thing wrong with the record.
    ChipRecord eprom = *at24;
    eprom.typeName = QStringLiteral("27 EPROM");
    eprom.chipName = QStringLiteral("M27C256");
    // A catalogue holding just this record, given with --catalogue below, so -c M27C256 finds it.
    writeFile(QStringLiteral("cat.dat"), ChipCatalogue::encodeRecord(eprom));
    writeFile(QStringLiteral("image.bin"), QByteArray(16, '\x55'));
    for (const QStringList& command : {QStringList{QStringLiteral("erase")},
                                       QStringList{QStringLiteral("write"), QStringLiteral("image.bin")}}) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        const RunResult r = sim(QStringList{QStringLiteral("--catalogue"), QStringLiteral("cat.dat"),
                                            QStringLiteral("-c"), QStringLiteral("M27C256")} +
                                command);
        // Exit 1, not the 2 used for argument errors: the chip is found, and the failure comes
        // from its type.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QLatin1String("unknown chip type '27 EPROM'"))) << r.err.toStdString();
    }
}

} // namespace
} // namespace kq::test

namespace kq::test {
namespace {

struct PlacementCase
{
    const char* name;
    const char* file;
    QByteArray contents;
    bool allowEmpty;
    int exitCode;
    const char* message; ///< on standard error
};

void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliPlacement : public CliTest, public ::testing::WithParamInterface<PlacementCase>
{
};

// An AT24C02 holds 256 bytes: what does not fit is named, and an image that gives the chip nothing
// at all is refused unless the fill alone is wanted.
TEST_P(CliPlacement, SaysWhatDoesNotFit)
{
    const PlacementCase& c = GetParam();
    // The contents may be empty, for the two cases that test an image placing no byte.
    writeFile(QLatin1String(c.file), c.contents);
    QStringList args{QStringLiteral("-c"),       QStringLiteral("AT24C02"), QStringLiteral("--sim-image"),
                     QStringLiteral("chip.img"), QStringLiteral("write"),   QLatin1String(c.file)};
    if (c.allowEmpty)
        args.prepend(QStringLiteral("--allow-empty"));
    const RunResult r = sim(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    // The chip should hold something other than 256 bytes of 0xFF only when the run succeeded
    // without --allow-empty. For LongerThanTheChip, 300 bytes arrive, the first 256 are written
    // and the rest are reported: 300 − 256 = 44 bytes from 0x100 on. For EmptyFileAllowed, the run
    // succeeds but the chip keeps only the fill, or its image file does not exist.
    EXPECT_EQ(exists(QStringLiteral("chip.img")) &&
                  readFile(QStringLiteral("chip.img")) != QByteArray(256, '\xFF'),
              c.exitCode == 0 && !c.allowEmpty)
        << "the chip was written only from an image that placed something";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliPlacement,
    ::testing::Values(
        PlacementCase{"LongerThanTheChip", "long.bin", randomBytes(300, 3), false, 0,
                      "44 bytes from image address 0x100 on lie beyond the chip's 256-byte buffer"},
        PlacementCase{"EmptyFile", "empty.bin", QByteArray(), false, 2, "places no byte"},
        PlacementCase{"EmptyFileAllowed", "empty.bin", QByteArray(), true, 0, ""},
        PlacementCase{"HexOutsideTheChip", "far.hex", QByteArray(":0410000001020304E2\n:00000001FF\n"), false,
                      2, "places no byte"}),
    [](const ::testing::TestParamInfo<PlacementCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace kq::test

namespace kq::test {
namespace {

TEST_F(CliTest, ChipLookupIgnoresLetterCaseAndSaysWhereAChipIs)
{
    // Type and maker in any case, like the name.
    RunResult r = sim({QStringLiteral("-c"), QStringLiteral("at24c02"), QStringLiteral("--type"),
                       QStringLiteral("24 eeprom"), QStringLiteral("--manufacturer"), QStringLiteral("ATMEL"),
                       QStringLiteral("erase")});
    // The lower-case name and type and the upper-case maker still find the chip, so the erase
    // succeeds.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Under another maker: the catalogue's entries are named.
    r = sim({QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--manufacturer"),
             QStringLiteral("Winbond"), QStringLiteral("erase")});
    EXPECT_EQ(r.exitCode, 2);
    // With the wrong maker the lookup fails with code 2, and the hint names where the chip does
    // exist: its name, maker and type.
    EXPECT_TRUE(r.err.contains(QLatin1String("AT24C02 (Atmel, 24 EEPROM)"))) << r.err.toStdString();

    // A pattern is not doubled in the hint.
    r = sim({QStringLiteral("-c"), QStringLiteral("W25Q99*"), QStringLiteral("erase")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QLatin1String("list 'W25Q99*'"))) << r.err.toStdString();
}

// The simulated programmer's state carries from one run to the next in the same directory. That is
// how the refused update still shows in the later runs.
TEST_F(CliTest, AProgrammerLeftInItsBootloaderIsNamedAsSuch)
{
    // A refused update leaves the bootloader running; chip commands then say so.
    ASSERT_TRUE(makeUpdateFile(QStringLiteral("bad.upf"), QStringLiteral("1.43"),
                               words({"--size", "1K", "--bad-crc"})));
    ASSERT_EQ(sim(words({"firmware", "bad.upf"})).exitCode, 1);
    const RunResult r = sim(words({"-c", "AT24C02", "erase"}));
    // Exit 3, the same code as for no programmer. The message names the bootloader and the
    // firmware command that brings it back.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains(QLatin1String("bootloader"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("firmware FILE.upf"))) << r.err.toStdString();
    // The refusal is not given as a failed operation on standard output.
    EXPECT_FALSE(r.out.contains(QLatin1String("fail"))) << r.out.toStdString();
    // Only chip commands are refused; info still reaches the bootloader and succeeds.
    EXPECT_EQ(sim(words({"info"})).exitCode, 0) << "info still reaches the bootloader";
}

} // namespace
} // namespace kq::test

namespace kq::test {
namespace {

TEST_F(CliTest, AFileErrorIsSaidOnce)
{
    writeFile(QStringLiteral("bad.hex"), QByteArray(":10000000ZZ\n"));
    const RunResult r = sim(words({"-c", "AT24C02", "write", "bad.hex"}));
    EXPECT_EQ(r.exitCode, 2);
    // The bad digits on the file's first line must be reported exactly once under the file name
    // and line, not repeated by every layer the error passes through.
    EXPECT_EQ(r.err.count(QLatin1String("bad.hex:1")), 1) << r.err.toStdString();
}

} // namespace
} // namespace kq::test

namespace kq::test {
namespace {

TEST_F(CliTest, ErasingA24EepromSaysItStaysAsItIs)
{
    const RunResult r = sim(words({"-c", "AT24C02", "erase"}));
    EXPECT_EQ(r.exitCode, 0);
    // A 24-series EEPROM has no erase step. The command succeeds and says on standard error that
    // the chip keeps its contents.
    EXPECT_TRUE(r.err.contains(QLatin1String("has no erase"))) << r.err.toStdString();
}

} // namespace
} // namespace kq::test
