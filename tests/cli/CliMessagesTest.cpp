// What the command line says and where: language names, log lines, errors on stderr, file paths
// as given, the OTP area.

#include "CliTestSupport.h"

#include "support/CaseName.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

struct LanguageCase
{
    const char* name;
    const char* word;   ///< what --lang is given
    const char* status; ///< the start of the blank check's status text in that language
};

void PrintTo(const LanguageCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliLanguageName : public CliTest, public ::testing::WithParamInterface<LanguageCase>
{
};

TEST_P(CliLanguageName, SelectsItsLanguage)
{
    const LanguageCase& c = GetParam();
    const RunResult r = sim({QStringLiteral("--lang"), QString::fromUtf8(c.word), QStringLiteral("-c"),
                             QStringLiteral("AT24C02"), QStringLiteral("blank")});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(c.status))) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliLanguageName,
    ::testing::Values(LanguageCase{"SimplifiedChineseName", "SimplifiedChinese", "芯片为空！"},
                      LanguageCase{"SimplifiedChineseCode", "zh_CN", "芯片为空！"},
                      LanguageCase{"SimplifiedChineseCodeWithDash", "zh-cn", "芯片为空！"},
                      LanguageCase{"SimplifiedChineseFileName", "简体中文", "芯片为空！"},
                      LanguageCase{"TraditionalChineseName", "TraditionalChinese", "晶片為空！"},
                      LanguageCase{"TraditionalChineseCode", "zh_TW", "晶片為空！"},
                      LanguageCase{"EnglishName", "English", "The chip is blank!"},
                      LanguageCase{"EnglishCode", "en", "The chip is blank!"}),
    CaseName());

/// The words after "--lang" in a text, as the completion script or the man page lists them.
QStringList offeredLanguages(const QString& file, const QRegularExpression& list)
{
    const QRegularExpressionMatch m = list.match(QString::fromUtf8(readFile(file)));
    if (!m.hasMatch())
        return {};
    return m.captured(1).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
}

TEST_F(CliTest, EveryLanguageOfferedIsAccepted)
{
    const QStringList completion = offeredLanguages(
        sourceDir() + QLatin1String("/resources/completion/kq3857v-cli"),
        QRegularExpression(QStringLiteral("--lang\\)\\s*\\n\\s*COMPREPLY=\\(\\$\\(compgen -W \"([^\"]*)\"")));
    const QStringList manPage = offeredLanguages(
        sourceDir() + QLatin1String("/docs/man/pages.txt"),
        QRegularExpression(QStringLiteral("\\*\\*--lang\\*\\* __NAME__\\n[^(]*\\(([^)]*)\\)")));
    ASSERT_GE(completion.size(), 3);
    ASSERT_GE(manPage.size(), 3);
    for (const QString& word : completion + manPage) {
        SCOPED_TRACE(word.toStdString());
        const RunResult r = sim({QStringLiteral("--lang"), word, QStringLiteral("-c"),
                                 QStringLiteral("AT24C02"), QStringLiteral("blank")});
        EXPECT_EQ(r.exitCode, 0) << r;
    }
}

TEST_F(CliTest, LogLinesOnlyWithVerbose)
{
    // A 64 KiB flash whose erase never ends: the link logs the wait it gave up.
    const QStringList args = words({"-c", "A25L512", "--sim-fault", "busy-forever@1", "erase"});
    const RunResult quiet = sim(args);
    EXPECT_EQ(quiet.exitCode, 1) << quiet;
    EXPECT_FALSE(quiet.err.contains(QLatin1String("kq."))) << quiet;
    EXPECT_TRUE(quiet.err.endsWith(QLatin1String("Erase fail!\n"))) << quiet;

    const RunResult verbose = sim(QStringList{QStringLiteral("--verbose")} + args);
    EXPECT_EQ(verbose.exitCode, 1) << verbose;
    EXPECT_TRUE(verbose.err.contains(QLatin1String("kq.link: "))) << verbose;
}

TEST_F(CliTest, BlankWithOtpNamesTheFirstByteOnce)
{
    // EN25F10: 128 KiB and a 256-byte OTP area after it in the image; its byte 5 programmed.
    QByteArray image(131072 + 256, '\xFF');
    image[131072 + 5] = '\x12';
    writeFile(QStringLiteral("otp.bin"), image);
    const QStringList chip = words({"--sim-image", "chip.img", "-c", "EN25F10", "--otp"});
    const RunResult written = sim(chip + words({"write", "otp.bin"}));
    ASSERT_EQ(written.exitCode, 0) << written;

    const RunResult r = sim(chip + words({"blank"}));
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ((r.out + r.err).count(QLatin1String("00020005")), 1) << r;
    // Not blank is the answer asked for: on stdout, as the line that says where the byte lies.
    EXPECT_TRUE(r.out.contains(QLatin1String("not blank"))) << r;
    EXPECT_TRUE(r.out.contains(QLatin1String("byte 0x5 of the OTP area"))) << r;
}

struct FileErrorCase
{
    const char* name;
    QStringList args;
    const char* message; ///< part of the error on stderr (a file by the path as given)
};

void PrintTo(const FileErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliRefusal : public CliTest, public ::testing::WithParamInterface<FileErrorCase>
{
};

TEST_P(CliRefusal, SaysWhatIsWrong)
{
    const FileErrorCase& c = GetParam();
    writeFile(QStringLiteral("afile"), QByteArray("x"));
    const RunResult r = sim(c.args);
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRefusal,
    ::testing::Values(
        FileErrorCase{"MissingInput", words({"-c", "AT24C02", "write", "nodir/absent.bin"}),
                      "kq3857v-cli: nodir/absent.bin: cannot open the file"},
        FileErrorCase{"MissingHexInput", words({"-c", "AT24C02", "verify", "./absent.hex"}),
                      "kq3857v-cli: ./absent.hex: "},
        FileErrorCase{"MissingChecksumInput", words({"checksum", "nodir/absent.bin"}),
                      "kq3857v-cli: nodir/absent.bin: cannot open the file"},
        FileErrorCase{"InputThroughAFile", words({"-c", "AT24C02", "write", "afile/x.bin"}),
                      "afile/x.bin: 'afile' is a file, not a folder"},
        FileErrorCase{"OutputThroughAFile", words({"-c", "AT24C02", "read", "afile/x.bin"}),
                      "cannot save to 'afile/x.bin': 'afile' is a file, not a folder"},
        FileErrorCase{"OutputDeeperThroughAFile", words({"-c", "AT24C02", "read", "afile/sub/x.bin"}),
                      "cannot save to 'afile/sub/x.bin': 'afile' is a file, not a folder"},
        FileErrorCase{"OutputIntoAMissingFolder", words({"-c", "AT24C02", "read", "nodir/x.bin"}),
                      "the folder 'nodir' does not exist"},
        // --chip after checksum with the chip named too: the switch and a stray FILE.
        FileErrorCase{"ChecksumOfChipWithAFile", words({"-c", "AT24C02", "checksum", "--chip", "extra"}),
                      "checksum takes FILE or --chip, not both"},
        FileErrorCase{"OtpOfAChipWithout", words({"-c", "AT24C02", "--otp", "blank"}),
                      "--otp: AT24C02 has no OTP area"}),
    CaseName());

TEST_F(CliTest, NoProgrammerIsAnErrorOnStderr)
{
    const RunResult r = sim(words({"-c", "AT24C02", "--sim-fault", "unplug", "blank"}));
    EXPECT_EQ(r.exitCode, 3) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;
    EXPECT_EQ(r.err, QStringLiteral("Device is not connected!\n")) << r;
}

} // namespace
} // namespace kq::test
