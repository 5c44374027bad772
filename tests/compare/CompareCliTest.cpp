// blank and compare on the command line against the simulated programmer: exit statuses and the
// lines printed, as a table; BLANK as an Auto step; verify naming its first difference.

#include "cli/CliTestSupport.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

namespace kq::test {
namespace {

using Pokes = std::vector<std::pair<int, unsigned char>>;

struct CliCase
{
    const char* name;
    const char* chip;
    int imageSize;    ///< the simulated chip's image file: main array, then OTP area
    Pokes chipPokes;  ///< bytes of the chip that are not FF
    int fileSize;     ///< 0: no file; else file.bin holds the chip's first fileSize bytes...
    Pokes filePokes;  ///< ...changed here
    const char* args; ///< the command and its options, separated by blanks
    int exitCode;
    std::vector<const char*> out; ///< the lines on standard output; one ending in '[' is a prefix
};

void PrintTo(const CliCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlankAndCompare : public CliTest, public ::testing::WithParamInterface<CliCase>
{
};

TEST_P(BlankAndCompare, PrintsTheFindingsAndExitsWithTheirStatus)
{
    const CliCase& c = GetParam();
    QByteArray image(c.imageSize, char(0xFF));
    for (const auto& [at, value] : c.chipPokes)
        image[at] = char(value);
    writeFile(QStringLiteral("chip.img"), image);
    if (c.fileSize > 0) {
        QByteArray file = image.left(c.fileSize);
        for (const auto& [at, value] : c.filePokes)
            file[at] = char(value);
        writeFile(QStringLiteral("file.bin"), file);
    }

    const RunResult r = sim(words({"-c", c.chip, "--sim-image", "chip.img"}) +
                            QString::fromLatin1(c.args).split(QLatin1Char(' ')));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
    const QStringList got = lines(r.out);
    ASSERT_EQ(got.size(), qsizetype(c.out.size())) << r.out.toStdString() << r.err.toStdString();
    for (std::size_t i = 0; i < c.out.size(); ++i) {
        const QString expected = QString::fromLatin1(c.out[i]);
        if (expected.endsWith(QLatin1Char('[')))
            EXPECT_TRUE(got[qsizetype(i)].startsWith(expected)) << got[qsizetype(i)].toStdString();
        else
            EXPECT_EQ(got[qsizetype(i)], expected);
    }
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), image) << "neither command changes the chip";
}

Pokes twentyInARow()
{
    Pokes p;
    for (int i = 0; i < 20; ++i)
        p.push_back({0x20 + i, 0x00});
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BlankAndCompare,
    ::testing::Values(
        CliCase{"BlankErased", "AT24C02", 256, {}, 0, {}, "blank", 0, {"The chip is blank! ["}},
        CliCase{"BlankNotBlank",
                "AT24C02",
                256,
                {{0x10, 0x00}},
                0,
                {},
                "blank",
                1,
                {"The chip is not blank: the first byte that is not FF is at 0x00000010."}},
        // EN25F05: 64 KiB main array and a 256-byte OTP area.
        CliCase{"BlankOtpNotBlank",
                "EN25F05",
                65792,
                {{65536 + 5, 0x00}},
                0,
                {},
                "blank --otp",
                1,
                {"The chip is not blank: the first byte that is not FF is at 0x00010005.",
                 "That byte is byte 0x5 of the OTP area."}},
        CliCase{"BlankOtpLeftOut",
                "EN25F05",
                65792,
                {{65536 + 5, 0x00}},
                0,
                {},
                "blank",
                0,
                {"The chip is blank! ["}},
        CliCase{"BlankEncoderRefused", "HCS301", 24, {}, 0, {}, "blank", 2, {}},
        CliCase{"BlankTakesNoFile", "AT24C02", 256, {}, 0, {}, "blank file.bin", 2, {}},
        CliCase{"CompareEqual",
                "AT24C02",
                256,
                {{3, 0x33}},
                256,
                {},
                "compare file.bin",
                0,
                {"The chip and the buffer are the same! ["}},
        CliCase{"CompareBothEnds",
                "AT24C02",
                256,
                {{0, 0x12}},
                256,
                {{0, 0x34}, {255, 0x00}},
                "compare file.bin",
                1,
                {"0x00000000: chip 12 file 34", "0x000000FF: chip FF file 00", "2 bytes differ, in 2 runs",
                 "Differing bytes between the chip and the buffer: 2; the first at 0x00000000."}},
        CliCase{"CompareListsSixteen",
                "AT24C02",
                256,
                {},
                256,
                twentyInARow(),
                "compare file.bin",
                1,
                {"0x00000020: chip FF file 00", "0x00000021: chip FF file 00", "0x00000022: chip FF file 00",
                 "0x00000023: chip FF file 00", "0x00000024: chip FF file 00", "0x00000025: chip FF file 00",
                 "0x00000026: chip FF file 00", "0x00000027: chip FF file 00", "0x00000028: chip FF file 00",
                 "0x00000029: chip FF file 00", "0x0000002A: chip FF file 00", "0x0000002B: chip FF file 00",
                 "0x0000002C: chip FF file 00", "0x0000002D: chip FF file 00", "0x0000002E: chip FF file 00",
                 "0x0000002F: chip FF file 00", "...", "20 bytes differ, in 1 run",
                 "Differing bytes between the chip and the buffer: 20; the first at 0x00000020."}},
        // The file is placed as write places it: its 16 bytes from 0x80 on, the rest filled.
        CliCase{"CompareAtABufferOffset",
                "AT24C02",
                256,
                {{0x80, 0x01}, {0x8F, 0x02}},
                16,
                {{0, 0x01}, {15, 0x02}},
                "compare file.bin --buffer-offset 0x80",
                0,
                {"The chip and the buffer are the same! ["}},
        CliCase{"CompareMissingFile", "AT24C02", 256, {}, 0, {}, "compare missing.bin", 2, {}},
        CliCase{"CompareEncoderRefused", "HCS301", 24, {}, 24, {}, "compare file.bin", 2, {}},
        // BLANK before writing: a chip that is not blank is left as it was.
        CliCase{"AutoBlankStops",
                "AT24C02",
                256,
                {{0x7F, 0x00}},
                256,
                {{0, 0x55}},
                "auto file.bin --steps BLANK|WRITE|VERIFY",
                1,
                {}}), // the failure is said on stderr
    CaseName());

TEST_F(CliTest, AutoWithBlankProgramsABlankChip)
{
    const QByteArray data = randomBytes(256, 5);
    writeFile(QStringLiteral("data.bin"), data);
    const RunResult r = sim(words({"-c", "AT24C02", "--sim-image", "chip.img", "--steps",
                                   "BLANK|ERASE|WRITE|VERIFY", "auto", "data.bin"}));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("Program successful!"))) << r.out.toStdString();
    EXPECT_EQ(readFile(QStringLiteral("chip.img")), data);
}

} // namespace
} // namespace kq::test
