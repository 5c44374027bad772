// Faults found by fuzzing the settings and language readers.

#include "settings/IniDocument.h"
#include "settings/SettingsStore.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kq;

// The line with "x" is put just after a lone low surrogate (0xDC00). The first line ends in "\r\n"
// and the others in "\n". The test expects Sound to still read "0" and the rewritten text to hold
// exactly three line feeds, one per line. So the stray code unit must not make the reader see two
// lines as one.
TEST(IniDocumentRobustness, UnpairedSurrogateDoesNotJoinTheLines)
{
    QString text = QStringLiteral("[Setting]\r\nName=x\nSound=0\n");
    text.insert(text.indexOf(QLatin1Char('x')), QChar(0xDC00));
    const IniDocument doc(text);
    EXPECT_EQ(doc.value(QStringLiteral("Setting"), QStringLiteral("Sound")), QStringLiteral("0"));
    EXPECT_EQ(doc.toText().count(QLatin1Char('\n')), 3);
}

// The test expects cutText(s, n) to keep at most n UTF-16 units and to drop a whole surrogate pair
// rather than half of one. For example, "ab" plus the pair is four units; a cut at 3 would land
// inside the pair, so only "ab" is kept. "a" plus the pair is exactly three units, so the pair
// survives.
TEST(CutText, NeverSplitsASurrogatePair)
{
    // Four UTF-8 bytes that become one surrogate pair: two UTF-16 units.
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(cutText(QStringLiteral("abcd"), 3), QStringLiteral("abc"));
    EXPECT_EQ(cutText(QStringLiteral("ab"), 3), QStringLiteral("ab"));
    EXPECT_EQ(cutText(QStringLiteral("ab") + pair, 3), QStringLiteral("ab"));
    EXPECT_EQ(cutText(QStringLiteral("a") + pair + QStringLiteral("b"), 3), QStringLiteral("a") + pair);
    EXPECT_EQ(cutText(pair, 1), QString());
}

// One case: the file's exact bytes, one value written to section and key, and the exact bytes the
// file must then hold.
struct KeptLinesCase
{
    const char* name;
    QByteArray before;
    const char* section;
    const char* key;
    const char* value;
    QByteArray after;
};

class SettingsWriteKeepsLines : public ::testing::TestWithParam<KeptLinesCase>
{
};

// Each case checks the whole file byte for byte after a single write, so any line other than the
// changed or added one must come back unchanged. The case then reads the value back through the
// same store.
TEST_P(SettingsWriteKeepsLines, OnlyTheChangedLineIsWrittenAnew)
{
    const KeptLinesCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Setting.ini"));
    ASSERT_TRUE(test::writeFile(path, c.before));

    const SettingsStore store(path);
    ASSERT_TRUE(store.write(QLatin1String(c.section), QLatin1String(c.key), QString::fromUtf8(c.value)));
    EXPECT_EQ(test::readFile(path), c.after);
    EXPECT_EQ(store.read(QLatin1String(c.section), QLatin1String(c.key)), QString::fromUtf8(c.value));
}

// In the BytesThatAreNotUtf8 case, bytes that are not valid UTF-8 on an untouched line survive as
// they were. In ByteOrderMarkInsideTheFile, the marked "[Edit]" line is not taken as the Edit
// section, so a new [Edit] section is appended. A new key or section takes the file's own line
// end; where the last line had none, it gets one.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsWriteKeepsLines,
    ::testing::Values(
        KeptLinesCase{"WindowsLineEnds", "[Setting]\r\nSound=0\r\nAuto=ERASE\r\n", "Setting", "Sound", "1",
                      "[Setting]\r\nSound=1\r\nAuto=ERASE\r\n"},
        KeptLinesCase{"BytesThatAreNotUtf8", "[Setting]\nLanguage=\xBC\xF2\xCC\xE5\nSound=0\n", "Setting",
                      "Sound", "1", "[Setting]\nLanguage=\xBC\xF2\xCC\xE5\nSound=1\n"},
        KeptLinesCase{"ByteOrderMark", "\xEF\xBB\xBF[Edit]\r\nColumns=16\r\n\r\n[Setting]\r\n", "Edit",
                      "Data", "2", "\xEF\xBB\xBF[Edit]\r\nColumns=16\r\nData=2\r\n\r\n[Setting]\r\n"},
        // Only a mark at the very start is one; elsewhere it is text, for a write as for a read.
        KeptLinesCase{"ByteOrderMarkInsideTheFile", "[Setting]\n\xEF\xBB\xBF[Edit]\nColumns=16\n", "Edit",
                      "Columns", "32", "[Setting]\n\xEF\xBB\xBF[Edit]\nColumns=16\n[Edit]\nColumns=32\n"},
        KeptLinesCase{"UnendedLastLine", "[Edit]\r\nColumns=16", "Setting", "Sound", "0",
                      "[Edit]\r\nColumns=16\r\n[Setting]\r\nSound=0\r\n"},
        KeptLinesCase{"OldMacLineEnds", "[Setting]\rSound=0\rAuto=\r", "Setting", "Auto", "READ",
                      "[Setting]\rSound=0\rAuto=READ\r"},
        // The new line's CR must not join the LF of the blank line after it into one line end.
        KeptLinesCase{"OldMacLineEndBeforeABlankLine", "[Setting]\rSound=0\n\nAuto=\n", "Setting", "Sound",
                      "1", "[Setting]\rSound=1\r\n\nAuto=\n"}),
    test::CaseName());
