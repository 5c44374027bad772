/*
 * Tests the buffer-setting dialog: offset boxes clamp to their limits, the fill controls hand back
 * what Ok returns, and translated texts appear. Controls are found by numeric id through the
 * control helper.
 */
#include "files/ui/CBufferDlg.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"

#include "support/TestData.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace kq {
namespace {

// Searches the dialog's children of type W for the given id. When none matches, it records a
// non-fatal failure and returns null, so callers should check the result before use.
template <typename W> W* control(QWidget& dialog, int id)
{
    for (W* w : dialog.findChildren<W*>()) {
        if (controlId(w) == id)
            return w;
    }
    ADD_FAILURE() << "no control " << id;
    return nullptr;
}

// The file offset is limited by the file length (0x12C) and the buffer offset by the capacity
// (0x100). A value at its limit stays as typed, and anything larger is replaced by the limit
// written as eight hex digits. Text with a 0x prefix is read as hex and kept unchanged while
// within range.
TEST(BufferDlgTest, OffsetsBeyondTheirLimitTurnIntoTheLimitAsEightDigits)
{
    struct Case
    {
        int box;
        const char* typed;
        const char* shown;
    };
    // File of 0x12C bytes, buffer of 0x100.
    const Case cases[] = {
        {CBufferDlg::IdFileOffset, "40", "40"},
        {CBufferDlg::IdFileOffset, "12C", "12C"},
        {CBufferDlg::IdFileOffset, "12D", "0000012C"},
        {CBufferDlg::IdFileOffset, "FFFFFFFF", "0000012C"},
        {CBufferDlg::IdBufferOffset, "100", "100"},
        {CBufferDlg::IdBufferOffset, "101", "00000100"},
        {CBufferDlg::IdBufferOffset, "0x200", "00000100"},
        {CBufferDlg::IdBufferOffset, "0x80", "0x80"},
    };
    for (const Case& c : cases) {
        // A fresh dialog for each case, so one clamp cannot affect the next.
        CBufferDlg dialog(0x12C, 0x100, BufferSetting{}, nullptr);
        QLineEdit* box = control<QLineEdit>(dialog, c.box);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->maxLength(), 8);
        box->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(box->text().toStdString(), c.shown) << c.typed;
    }
}

TEST(BufferDlgTest, TheDialogsValuesAreWhatOkHandsBack)
{
    // The setting passed in proposes fill off with value 0x00. The radio buttons stay disabled
    // until the fill box is ticked.
    CBufferDlg dialog(0x1000, 0x800, test::bufferSetting(0, 0, false, 0x00), nullptr);
    auto* fill = control<QCheckBox>(dialog, CBufferDlg::IdFill);
    auto* ff = control<QRadioButton>(dialog, CBufferDlg::IdFillFF);
    auto* zero = control<QRadioButton>(dialog, CBufferDlg::IdFill00);
    ASSERT_TRUE(fill && ff && zero);
    EXPECT_FALSE(fill->isChecked());
    EXPECT_TRUE(zero->isChecked()) << "the remembered fill value is proposed";
    EXPECT_FALSE(ff->isEnabled());
    EXPECT_FALSE(zero->isEnabled());

    fill->click();
    EXPECT_TRUE(ff->isEnabled());
    EXPECT_TRUE(zero->isEnabled());
    ff->setChecked(true);
    control<QLineEdit>(dialog, CBufferDlg::IdBufferOffset)->setText(QStringLiteral("1f"));
    control<QLineEdit>(dialog, CBufferDlg::IdFileOffset)->setText(QStringLiteral("0x10"));
    // Offsets are read as hex with or without a 0x prefix: "1f" becomes 0x1F and "0x10" becomes
    // 0x10.
    const BufferSetting s = dialog.setting();
    EXPECT_EQ(s.bufferOffset, 0x1Fu);
    EXPECT_EQ(s.fileOffset, 0x10u);
    EXPECT_TRUE(s.fillEnabled);
    EXPECT_EQ(s.fillValue, 0xFF);
}

class BufferDlgTranslationTest : public test::TempFolderTest
{
};

TEST_F(BufferDlgTranslationTest, TakesItsTextsFromTheLanguageAndNamesItsBoxes)
{
    // The temporary folder itself serves as the language folder.
    CMultiLanguage texts(path(QString()));
    ASSERT_TRUE(texts.installBuiltInLanguages());
    ASSERT_TRUE(texts.selectLanguage(QStringLiteral("简体中文"), false));
    CBufferDlg dialog(16, 16, BufferSetting{}, &texts);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("缓冲区设置"));
    EXPECT_EQ(control<QLabel>(dialog, CBufferDlg::IdBufferOffsetLabel)->text(),
              QStringLiteral("缓冲区偏移："));
    // The offset box takes its label's text as its accessible name.
    EXPECT_EQ(control<QLineEdit>(dialog, CBufferDlg::IdBufferOffset)->accessibleName(),
              QStringLiteral("缓冲区偏移："));
    EXPECT_EQ(control<QCheckBox>(dialog, CBufferDlg::IdFill)->text(), QStringLiteral("填充缓冲区"));
}

} // namespace
} // namespace kq
