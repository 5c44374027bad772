// Text from files on the terminal: chip names from the catalogue, language texts and file names
// reach the terminal with their control characters and direction marks escaped, so none of them
// can move the cursor, ring the bell or turn a line around. Chinese text stays as it is.

#include "CliTestSupport.h"

#include "catalogue/ChipCatalogue.h"
#include "cli/TerminalText.h"
#include "settings/CMultiLanguage.h"
#include "support/CaseName.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kq::test {
namespace {

using cli::LineBreaks;
using cli::terminalText;

// One table row: the raw text, how line feeds are treated, and the exact string terminalText must
// return.
struct EscapeCase
{
    const char* name;
    QString text;
    // With Keep a line feed passes unchanged while a carriage return is still escaped (row
    // LineFeedInAText); with Escape a line feed becomes \x0A as well.
    LineBreaks lineBreaks;
    QString shown;
};

// gtest uses this to name each parameter in test names and failure output, instead of dumping the
// struct's bytes.
void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerminalTextCases : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(TerminalTextCases, EscapesWhatTheTerminalWouldObey)
{
    const EscapeCase& c = GetParam();
    // The whole result is compared, so escaping a harmless character such as a backslash, ¥ or
    // Chinese text fails as surely as a missing escape.
    EXPECT_EQ(terminalText(c.text, c.lineBreaks), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, TerminalTextCases,
    ::testing::Values(EscapeCase{"EscapeSequence", QStringLiteral("W25Q\x1b[2J"), LineBreaks::Escape,
                                 QStringLiteral("W25Q\\x1B[2J")},
                      EscapeCase{"BellTabReturnDelete",
                                 QStringLiteral("a\x07"
                                                "b\tc\rd\x7f"),
                                 LineBreaks::Escape, QStringLiteral("a\\x07b\\x09c\\x0Dd\\x7F")},
                      EscapeCase{"NulInside", QString(QStringLiteral("a%1b")).arg(QChar(0)),
                                 LineBreaks::Escape, QStringLiteral("a\\x00b")},
                      EscapeCase{"LineFeedInAName", QStringLiteral("x\nWrite successful!"),
                                 LineBreaks::Escape, QStringLiteral("x\\x0AWrite successful!")},
                      EscapeCase{"LineFeedInAText", QStringLiteral("one\ntwo\r"), LineBreaks::Keep,
                                 QStringLiteral("one\ntwo\\x0D")},
                      EscapeCase{"C1Controls",
                                 QString::fromUtf8("\xc2\x9b"
                                                   "2J\xc2\x85"),
                                 LineBreaks::Keep, QStringLiteral("\\u009B2J\\u0085")},
                      EscapeCase{"DirectionMarks",
                                 QString::fromUtf8("a\xe2\x80\xae"
                                                   "b\xe2\x81\xa6"
                                                   "c\xe2\x81\xa9"
                                                   "d\xe2\x80\x8f"
                                                   "e\xe2\x80\x8e"
                                                   "f\xe2\x80\xaa"
                                                   "g\xd8\x9c"),
                                 LineBreaks::Escape,
                                 QStringLiteral("a\\u202Eb\\u2066c\\u2069d\\u200Fe\\u200Ef\\u202Ag\\u061C")},
                      EscapeCase{"ChineseAndBackslashStay", QString::fromUtf8("擦除成功！ C:\\chips ¥ é"),
                                 LineBreaks::Escape, QString::fromUtf8("擦除成功！ C:\\chips ¥ é")}),
    CaseName());

/// One AT24C02 record under another name and maker.
QByteArray catalogueWith(const QString& chipName, const QString& maker)
{
    // Starting from the installed device.dat gives the record the real AT24C02 fields; only the
    // name and maker are replaced.
    ChipCatalogue installed;
    EXPECT_TRUE(installed.loadCatalogue(binDir() + QLatin1String("/device.dat")));
    const ChipRecord* at24 =
        installed.findChip(QStringLiteral("24 EEPROM"), QStringLiteral("Atmel"), QStringLiteral("AT24C02"));
    // An empty array is returned when the record is missing, so the caller's later expectations
    // fail rather than a null pointer being read.
    if (!at24)
        return {};
    ChipRecord chip = *at24;
    chip.chipName = chipName;
    chip.manufacturer = maker;
    return ChipCatalogue::encodeRecord(chip);
}

/// No byte the terminal would act on: ESC, BEL, CSI, the right-to-left override.
void expectNothingRaw(const QString& text)
{
    // Only these four characters are checked here; the table cases above cover the other controls.
    for (const QChar c : {QChar(0x1B), QChar(0x07), QChar(0x9B), QChar(0x202E)})
        EXPECT_FALSE(text.contains(c))
            << "U+" << std::hex << unsigned(c.unicode()) << " in: " << text.toStdString();
}

TEST_F(CliTest, CatalogueNamesAreEscaped)
{
    // The name carries an ESC sequence and ends with a right-to-left override, and the maker
    // carries a BEL, so two list columns get hostile text.
    const QString name = QStringLiteral("AT\x1b[31mEVIL") + QChar(0x202E);
    writeFile(QStringLiteral("cat.dat"), catalogueWith(name, QStringLiteral("Atm\x07"
                                                                            "el")));
    const QString shown = QStringLiteral("AT\\x1B[31mEVIL\\u202E");

    RunResult r = cli(words({"--catalogue", "cat.dat", "list"}));
    EXPECT_EQ(r.exitCode, 0) << r;
    // The one-record catalogue puts this chip first; the spacing between columns is part of the
    // expected text.
    EXPECT_TRUE(r.out.startsWith(shown + QLatin1String("  256B     Atm\\x07el"))) << r;
    expectNothingRaw(r.out);

    // A 24 EEPROM has no erase: the note names the chip.
    r = sim(QStringList{QStringLiteral("--catalogue"), QStringLiteral("cat.dat"), QStringLiteral("-c"), name,
                        QStringLiteral("erase")});
    // Exit 0: a chip without an erase gives a note on stderr, not a failure, and that note must
    // carry the escaped name.
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("no erase; ") + shown + QLatin1String(" stays"))) << r;
    expectNothingRaw(r.err);
}

TEST_F(CliTest, LanguageTextsAreEscapedButKeepTheirLines)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("config/Language"));
    // encodeLanguageFile writes the file in the form the program loads from config/Language, which
    // makes "Evil" a language --lang can choose.
    writeFile(
        QStringLiteral("config/Language/4.Evil.ini"),
        CMultiLanguage::encodeLanguageFile(
            QStringLiteral(
                "[Setting]\nLanguage=Evil\n[SPECIAL_STRING]\nIDS_ERASE_SUCCESS=Erased\x1b]0;owned\x07") +
            QChar(0x202E) + QStringLiteral("!\\nsecond line\n")));
    const RunResult r = sim(words({"-c", "AT24C02", "--lang", "Evil", "erase"}));
    EXPECT_EQ(r.exitCode, 0) << r;
    // The ini text holds a backslash followed by n, which comes out as a real line break, while
    // the escape sequence, BEL and override are escaped around it.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Erased\\x1B]0;owned\\x07\\u202E!\nsecond line"))) << r;
    expectNothingRaw(r.out);
}

TEST_F(CliTest, FileNamesInMessagesAreEscaped)
{
    const RunResult r = sim(QStringList{QStringLiteral("-c"), QStringLiteral("AT24C02"),
                                        QStringLiteral("write"), QStringLiteral("gone\x1b[2J.bin")});
    // The file does not exist; exit 2 and the escaped name in the message come from that refusal.
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("gone\\x1B[2J.bin"))) << r;
    expectNothingRaw(r.err);
}

} // namespace
} // namespace kq::test
