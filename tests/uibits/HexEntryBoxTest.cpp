// The program's one hexadecimal entry box (CHexEdit) and the three places that use it: the
// editor's dialogs, Buffer Setting and the encoder page.

#include "buffer/BufferModel.h"
#include "buffer/ui/CFillDlg.h"
#include "encoder/ui/CHopDlg.h"
#include "files/ui/CBufferDlg.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "settings/ui/CHexEdit.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kq {
namespace {

// One typing scenario: the starting text and selection, the keys, the clipboard for "^V", and the
// text and getValue() expected afterwards.
struct EntryCase
{
    const char* name;
    const char* text; // starting text
    int selStart;     // caret or selection
    int selEnd;
    const char* input; // typed characters; "\x7f" is Delete, "\b" Backspace; "^V" pastes clip
    const char* clip;
    const char* shown;
    // Expected getValue() after the input.
    quint32 value;
    // Defaults to false, so only the read-only cases name it.
    bool readOnly = false;
};

// Walks input one character at a time. A '^' directly followed by 'V' sends Ctrl+V and skips the
// 'V'. "\x7f" sends Delete and "\b" sends Backspace. Anything else, a lone '^' included, is
// clicked as that character. Example: "3\b" types 3, then erases it.
void typeInto(CHexEdit& box, const char* input)
{
    for (const char* p = input; *p; ++p) {
        if (*p == '^' && p[1] == 'V') {
            QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
            ++p;
        } else if (*p == '\x7f') {
            QTest::keyClick(&box, Qt::Key_Delete);
        } else if (*p == '\b') {
            QTest::keyClick(&box, Qt::Key_Backspace);
        } else {
            QTest::keyClick(&box, *p);
        }
    }
}

class CHexEditTest : public testing::TestWithParam<EntryCase>
{
};

// The clipboard is filled before typing so that "^V" pastes c.clip. With selStart equal to selEnd,
// the selection has length 0 and the caret is then placed explicitly at selStart.
TEST_P(CHexEditTest, FiltersTypingAndPasting)
{
    const EntryCase& c = GetParam();
    CHexEdit box;
    box.setText(QLatin1String(c.text));
    box.setReadOnly(c.readOnly);
    box.setSelection(c.selStart, c.selEnd - c.selStart);
    if (c.selEnd == c.selStart)
        box.setCursorPosition(c.selStart);
    QApplication::clipboard()->setText(QLatin1String(c.clip));
    typeInto(box, c.input);
    EXPECT_EQ(box.text().toStdString(), c.shown);
    EXPECT_EQ(box.getValue(), c.value);
}

// Example trace: "PrefixTyped" starts from "0" with the caret after it. Typing "x" makes the
// prefix, "1" stays, and "a" becomes "A", giving "0x1A" with value 0x1A. "OtherCharactersRefused"
// keeps only the "1" of "g-1 z".
INSTANTIATE_TEST_SUITE_P(
    Cases, CHexEditTest,
    testing::Values(EntryCase{"TypedDigitsUpperCase", "", 0, 0, "1f", "", "1F", 0x1F},
                    EntryCase{"TypedLettersUpperCase", "", 0, 0, "ab", "", "AB", 0xAB},
                    EntryCase{"OtherCharactersRefused", "", 0, 0, "g-1 z", "", "1", 1},
                    EntryCase{"PrefixTyped", "0", 1, 1, "x1a", "", "0x1A", 0x1A},
                    EntryCase{"UpperXTypedAsPrefix", "0", 1, 1, "X2", "", "0x2", 2},
                    EntryCase{"XElsewhereRefused", "1", 1, 1, "x", "", "1", 1},
                    EntryCase{"NoTypingInsideThePrefix", "0x10", 0, 0, "5", "", "0x10", 0x10},
                    EntryCase{"NoTypingAtPositionOne", "0x10", 1, 1, "5", "", "0x10", 0x10},
                    EntryCase{"TypingAfterThePrefix", "0x10", 2, 2, "5", "", "0x510", 0x510},
                    EntryCase{"DeleteAtZeroRefused", "0x10", 0, 0, "\x7f", "", "0x10", 0x10},
                    EntryCase{"BackspaceOfTheZeroRefused", "0x10", 1, 1, "\b", "", "0x10", 0x10},
                    EntryCase{"BackspaceOfADigit", "1F", 2, 2, "\b", "", "1", 1},
                    EntryCase{"PastePrefixedAtStart", "", 0, 0, "^V", "0x1234", "0x1234", 0x1234},
                    EntryCase{"PastePrefixedAfterTextRefused", "12", 2, 2, "^V", "0x1234", "12", 0x12},
                    EntryCase{"PasteWithBlankRefused", "", 0, 0, "^V", "12 34", "", 0},
                    EntryCase{"PasteUpperCases", "", 0, 0, "^V", "ab", "AB", 0xAB},
                    EntryCase{"PastedPrefixStaysSmall", "", 0, 0, "^V", "0XcD", "0xCD", 0xCD},
                    EntryCase{"PasteXAfterZero", "0", 1, 1, "^V", "x7", "0x7", 7},
                    EntryCase{"ReadOnlyTakesNoTyping", "12", 2, 2, "3\b", "", "12", 0x12, true},
                    EntryCase{"ReadOnlyTakesNoPaste", "12", 2, 2, "^V", "34", "12", 0x12, true}),
    test::CaseName());

// hexEditValue reads an optional 0x or 0X and then hexadecimal digits up to the first character
// that is not one: "12g4" gives 0x12 and "x12" gives 0. Nine digits saturate at 0xFFFFFFFF instead
// of wrapping.
TEST(CHexEditValueTest, ReadsAndWritesNumbers)
{
    struct Case
    {
        const char* text;
        quint32 value;
    } cases[] = {{"FFFFFFFF", 0xFFFFFFFFu},
                 {"", 0},
                 {"0x1234", 0x1234},
                 {"0X1234", 0x1234},
                 {"12zz", 0x12},
                 {"12g4", 0x12},
                 {"zz", 0},
                 {"x12", 0},
                 {"ab", 0xAB},
                 {"123456789", 0xFFFFFFFFu}};
    for (const Case& c : cases)
        EXPECT_EQ(hexEditValue(QLatin1String(c.text)), c.value) << c.text;
    CHexEdit box;
    box.setValue(0);
    EXPECT_EQ(box.text(), QStringLiteral("0"));
    box.setValue(0xABC);
    EXPECT_EQ(box.text(), QStringLiteral("ABC"));
    // A text set by the owner (a value read from Setting.ini) shows as a typed one does.
    box.setText(QStringLiteral("0Xab"));
    EXPECT_EQ(box.text(), QStringLiteral("0xAB"));
    EXPECT_EQ(box.palette().color(QPalette::Base), QColor(0xDB, 0xF7, 0xDC));
    EXPECT_EQ(box.palette().color(QPalette::Text), QColor(0xFF, 0x00, 0x00));
}

// An input method's text takes the paste's way: only hex digits, in upper case.
TEST(CHexEditValueTest, InputMethodTextIsFilteredLikeAPaste)
{
    // Each commit string is sent as a QInputMethodEvent. "1a" arrives upper-cased, while "g" and
    // "数" are dropped, leaving "1A".
    CHexEdit box;
    for (const char* commit : {"1a", "g", "数"}) {
        QInputMethodEvent event;
        event.setCommitString(QString::fromUtf8(commit));
        QApplication::sendEvent(&box, &event);
    }
    EXPECT_EQ(box.text(), QStringLiteral("1A"));
}

// The editor's Fill dialog, Buffer Setting and the encoder page all use the one box: the same
// typing shows the same text.
class HexEntryBoxUsers : public test::TempFolderTest
{
};

// findChild<CHexEdit*> returns nullptr when the Buffer Setting box named bufferOffset is another
// line-edit class, so the ASSERT catches a dialog that stopped using CHexEdit. Each box is cleared
// before "ab" is typed, so texts left by a dialog's setup do not count.
TEST_F(HexEntryBoxUsers, TypingShowsTheSameTextInEveryDialog)
{
    CMultiLanguage texts(m_dir.path());
    CFillDlg fill(texts);
    CBufferDlg bufferSetting(0x1000, 0x1000, BufferSetting{}, nullptr);
    BufferModel buffer;
    SettingsStore settings(path(QStringLiteral("Setting.ini")));
    CHopDlg encoderPage(buffer, settings);
    encoderPage.configureEncoderPage(QStringLiteral("HCS301"));

    std::vector<std::pair<const char*, CHexEdit*>> boxes = {
        {"Fill data", fill.dataBox()},
        {"Buffer Setting buffer offset", bufferSetting.findChild<CHexEdit*>(QStringLiteral("bufferOffset"))},
        {"encoder sync", encoderPage.syncEdit()},
    };
    for (const auto& [name, box] : boxes) {
        ASSERT_NE(box, nullptr) << name << " is no CHexEdit";
        box->clear();
        typeInto(*box, "ab");
        EXPECT_EQ(box->text(), QStringLiteral("AB")) << name;
        EXPECT_EQ(box->getValue(), 0xABu) << name;
    }
}

} // namespace
} // namespace kq
