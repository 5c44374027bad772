// The Fill and Go To dialogs, the Edit options page and the colour picker (the entry box they
// use is tested in tests/uibits/HexEntryBoxTest.cpp).

#include "HexEditFixture.h"

#include "buffer/ui/CColorPicker.h"
#include "buffer/ui/CFillDlg.h"
#include "buffer/ui/CGotoDlg.h"
#include "buffer/ui/COptionHexEditPage.h"
#include "settings/ui/CHexEdit.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/CaseName.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace kq {
namespace {

using test::bytesOf;

// ---- Fill and Go To ---------------------------------------------------------------------------

class HexEditDialogTest : public test::HexEditFixture
{
};

TEST_F(HexEditDialogTest, FillProposesTheSelectionAndFills)
{
    makeBuffer(256);
    clickUnit(0x10);
    // Shift+End carries the selection to the end of the clicked row, so the dialog proposes
    // address 10 and length 10 in hex. That length shows the row holds 16 units, 0x10 to 0x1F.
    key(Qt::Key_End, Qt::ShiftModifier);
    withModal([&] { m_editor->fillDialog(); },
              [&](QWidget* d) {
                  auto* dialog = qobject_cast<CFillDlg*>(d);
                  ASSERT_TRUE(dialog);
                  EXPECT_EQ(controlId(dialog), 136);
                  EXPECT_EQ(dialog->addressBox()->text(), QStringLiteral("10"));
                  EXPECT_EQ(dialog->lengthBox()->text(), QStringLiteral("10"));
                  EXPECT_EQ(dialog->dataBox()->text(), QStringLiteral("FF"));
                  EXPECT_EQ(dialog->addressBox()->accessibleName(), QStringLiteral("Address (HEX)"));
                  dialog->dataBox()->setText(QStringLiteral("1234"));
                  dialog->accept();
              });
    // Bytes 0x0F and 0x20 are read as well, to prove the fill stopped at both edges and left the
    // makeBuffer 0xFF around them. The typed 1234 is expected to put 0x34 in each of the sixteen
    // bytes.
    EXPECT_EQ(bytes(0x0F, 0x12), bytesOf({0xFF}) + QByteArray(0x10, 0x34) + bytesOf({0xFF}));

    // Without a selection the whole buffer; an out-of-range length fills nothing and keeps the
    // dialog open.
    clickUnit(0);
    withModal([&] { m_editor->fillDialog(); },
              [&](QWidget* d) {
                  auto* dialog = static_cast<CFillDlg*>(d);
                  EXPECT_EQ(dialog->lengthBox()->text(), QStringLiteral("100"));
                  // Address FF with length 2 ends at 0x101, one byte past the 0x100-byte buffer,
                  // so accept is refused, the dialog stays visible and reject has to close it.
                  dialog->addressBox()->setText(QStringLiteral("FF"));
                  dialog->lengthBox()->setText(QStringLiteral("2"));
                  dialog->dataBox()->setText(QStringLiteral("0"));
                  dialog->accept();
                  EXPECT_TRUE(dialog->isVisible());
                  dialog->reject();
              });
    // Byte 0xFF still holds the makeBuffer fill, so the refused fill wrote nothing.
    EXPECT_EQ(bytes(0xFF, 1), bytesOf({0xFF}));

    // WORD units: the proposal is in bytes, units 1 and 2 being bytes 2 to 5.
    m_editor->setUnitDigits(4);
    clickUnit(1);
    key(Qt::Key_Right, Qt::ShiftModifier);
    withModal([&] { m_editor->fillDialog(); },
              [&](QWidget* d) {
                  auto* dialog = static_cast<CFillDlg*>(d);
                  EXPECT_EQ(dialog->addressBox()->text(), QStringLiteral("2"));
                  EXPECT_EQ(dialog->lengthBox()->text(), QStringLiteral("4"));
                  dialog->dataBox()->setText(QStringLiteral("0"));
                  dialog->accept();
              });
    // Bytes 1 and 6 bracket the four zeroed bytes, showing that the length 4 was taken as bytes,
    // not as four two-byte units.
    EXPECT_EQ(bytes(1, 6), bytesOf({0xFF, 0, 0, 0, 0, 0xFF}));
}

TEST_F(HexEditDialogTest, GoToShowsTheCaretAndMoves)
{
    makeBuffer(256);
    clickUnit(0x21);
    withModal([&] { m_editor->goToDialog(); },
              [&](QWidget* d) {
                  auto* dialog = qobject_cast<CGotoDlg*>(d);
                  ASSERT_TRUE(dialog);
                  EXPECT_EQ(dialog->currentBox()->text(), QStringLiteral("21"));
                  EXPECT_EQ(dialog->targetBox()->text(), QStringLiteral("0"));
                  EXPECT_TRUE(dialog->currentBox()->isReadOnly());
                  // Target 100 hex is 256, one past the last unit 0xFF of the 256-byte buffer, so
                  // the caret keeps 0x21.
                  dialog->targetBox()->setText(QStringLiteral("100"));
                  dialog->accept();
              });
    EXPECT_EQ(m_editor->caret().unit, 0x21u) << "past the end: stays";
    withModal([&] { m_editor->goToDialog(); },
              [&](QWidget* d) {
                  static_cast<CGotoDlg*>(d)->targetBox()->setText(QStringLiteral("FF"));
                  static_cast<CGotoDlg*>(d)->accept();
              });
    EXPECT_EQ(m_editor->caret().unit, 0xFFu);
}

// ---- options page and colour picker -----------------------------------------------------------

class EditPageTest : public test::HexEditFixture
{
protected:
    // Reads, as text, a value the page wrote under the Edit section of this test's settings store.
    QString setting(const char* key) const
    {
        return m_store->read(QStringLiteral("Edit"), QLatin1String(key));
    }
    // Finds a control of type W on the page by its control id, not its object name. With no match
    // it records a non-fatal failure naming the id and returns nullptr.
    template <typename W> W* child(QWidget* page, int id) const
    {
        for (W* w : page->findChildren<W*>())
            if (controlId(w) == id)
                return w;
        ADD_FAILURE() << "no control " << id;
        return nullptr;
    }
};

TEST_F(EditPageTest, ChangesApplyAndSaveAtOnce)
{
    makeBuffer(256);
    COptionHexEditPage page(*m_editor, *m_texts);
    EXPECT_EQ(page.property(kDialogNumberProperty).toInt(), 146);
    // Setting the spin box alone changes both the editor's columns and the stored Columns, with no
    // OK or Apply step.
    child<QSpinBox>(&page, 1067)->setValue(24);
    EXPECT_EQ(m_editor->editorSettings().columns, 24);
    EXPECT_EQ(setting("Columns"), QStringLiteral("24"));

    // WORD hides the text pane and disables both boxes; BYTE brings it back.
    child<QRadioButton>(&page, 1063)->setChecked(true);
    EXPECT_FALSE(m_editor->layout().asciiShown());
    EXPECT_FALSE(child<QCheckBox>(&page, 1066)->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(&page, 1066)->isChecked());
    EXPECT_FALSE(child<QCheckBox>(&page, 1073)->isEnabled());
    // The first Data field follows the unit digits: 4 for WORD here, and 2 in the reset value
    // below.
    EXPECT_TRUE(setting("Data").startsWith(QLatin1String("4|")));
    child<QRadioButton>(&page, 1062)->setChecked(true);
    EXPECT_TRUE(m_editor->layout().asciiShown());
    EXPECT_TRUE(child<QCheckBox>(&page, 1066)->isChecked());

    child<QCheckBox>(&page, 1061)->setChecked(false);
    EXPECT_FALSE(child<QRadioButton>(&page, 1059)->isEnabled());
    // Unchecking 1061 disables radio 1059 and stores 0 as the first Address field; the reset below
    // stores 1 there again.
    EXPECT_TRUE(setting("Address").startsWith(QLatin1String("0|8|")));

    // Control 1 resets the Edit settings. Each stored value checked below, the 1061 checkbox and
    // the 1082 colour box return to these values.
    child<QPushButton>(&page, 1)->click();
    EXPECT_EQ(setting("Columns"), QStringLiteral("16"));
    EXPECT_EQ(setting("Sections"), QStringLiteral("8"));
    EXPECT_EQ(setting("Data"), QStringLiteral("2|FFFFFF|408000"));
    EXPECT_EQ(setting("Ascii"), QStringLiteral("1|1|FFFFFF|800080"));
    EXPECT_EQ(setting("Address"), QStringLiteral("1|8|E4E4E4|808080"));
    EXPECT_TRUE(child<QCheckBox>(&page, 1061)->isChecked());
    // The box shows #008040, which is the stored 408000 with its three bytes reversed. The picker
    // test below shows the same order.
    EXPECT_EQ(child<QLineEdit>(&page, 1082)->text(), QStringLiteral("#008040"));
}

TEST_F(EditPageTest, PageFollowsTheLanguage)
{
    ASSERT_TRUE(m_texts->installBuiltInLanguages());
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("简体中文")));
    COptionHexEditPage page(*m_editor, *m_texts);
    // The page reads its texts when it is built, so the group title is already in the selected
    // language. Only applyLanguage makes it follow a later change.
    const QString columns = child<QGroupBox>(&page, 1071)->title();
    EXPECT_NE(columns, QStringLiteral("Columns"));
    EXPECT_FALSE(columns.isEmpty());
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("English")));
    page.applyLanguage();
    EXPECT_EQ(child<QGroupBox>(&page, 1071)->title(), QStringLiteral("Columns"));
}

TEST_F(EditPageTest, PickerChoosesFromThePaletteOrCancels)
{
    COptionHexEditPage page(*m_editor, *m_texts);
    page.show();
    CColorPicker* picker = page.picker(1084); // text fore colour
    ASSERT_TRUE(picker);
    // Box 1086 shows, as hex, the colour that picker 1084 chooses.
    QLineEdit* box = child<QLineEdit>(&page, 1086);

    // A swatch: pure red (red level FF, green 00, blue 00) sits in row 6, column 12.
    picker->click();
    ColorPalettePopup* popup = picker->palettePopup();
    ASSERT_TRUE(popup && popup->isVisible());
    EXPECT_EQ(popup->size(), QSize(191, 150));
    const QPoint red = ColorPalettePopup::swatchCentre(12, 6);
    // swatchAt maps a point back to its colour, with red in the low byte: FF red, 00 green and 00
    // blue give 0x0000FF.
    ASSERT_EQ(ColorPalettePopup::swatchAt(red), 0x0000FF);
    QTest::mouseMove(popup, red);
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, red);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(m_editor->editorSettings().asciiFore, 0x0000FFu);
    EXPECT_EQ(box->text(), QStringLiteral("#FF0000"));
    // The stored Ascii entry ends in FF, because the colour is written as hex with no leading
    // zeros.
    EXPECT_TRUE(setting("Ascii").endsWith(QLatin1String("|FF"))) << setting("Ascii").toStdString();

    // Released outside every swatch, or Escape: no change.
    picker->click();
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, QPoint(100, 140));
    EXPECT_FALSE(popup->isVisible());
    picker->click();
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(m_editor->editorSettings().asciiFore, 0x0000FFu);

    // The full chooser: its choice is taken, its cancel changes nothing.
    bool accept = false;
    // setChooser swaps the full colour dialog for a stub that always proposes 0x123456 and returns
    // accept. Both outcomes are tried without a real dialog.
    CColorPicker::setChooser([&](std::uint32_t, std::uint32_t* chosen, QWidget*) {
        *chosen = 0x123456;
        return accept;
    });
    picker->click();
    // The popup's More button reaches the chooser. With accept false the colour stays 0x0000FF.
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, ColorPalettePopup::moreButtonRect().center());
    EXPECT_EQ(m_editor->editorSettings().asciiFore, 0x0000FFu);
    accept = true;
    picker->openChooser();
    EXPECT_EQ(m_editor->editorSettings().asciiFore, 0x123456u);
    // 0x123456 shows as #563412, since the low byte 56 is the red level.
    EXPECT_EQ(box->text(), QStringLiteral("#563412"));
    // setChooser is called on the class, so the stub is removed here rather than left in place for
    // later tests.
    CColorPicker::setChooser(nullptr);
}

} // namespace
} // namespace kq
