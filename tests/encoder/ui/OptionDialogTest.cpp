// The Options dialog: editing the Auto sequence (buttons and double clicks) and its saved value,
// the switches of the Other page and their signals, Show OTP with an included OTP area, added pages
// and the translation of tabs and controls.

#include "buffer/BufferModel.h"
#include "catalogue/ChipCatalogue.h"
#include "catalogue/ui/CChipInfoDlg.h"
#include "catalogue/ui/DeviceSelectionPanel.h"
#include "settings/CMultiLanguage.h"
#include "settings/OptionSettings.h"
#include "settings/SettingsStore.h"
#include "settings/ui/COptionDlg.h"
#include "settings/ui/COptionOperationPage.h"
#include "settings/ui/COptionOtherPage.h"
#include "settings/ui/CTabCtrlSheet.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
using test::TempFolderTest;
namespace {

// Collects the item texts in row order, so a whole list can be compared with one QStringList in a
// single expectation.
QStringList texts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// The selection is cleared first; otherwise rows selected earlier would stay selected and be
// deleted too.
void selectRows(QListWidget* list, std::initializer_list<int> rows)
{
    list->clearSelection();
    for (int row : rows)
        list->item(row)->setSelected(true);
}

// Each test gets a fresh settings file in its own temporary folder and a text catalogue with the
// built-in languages, so dialogs made by `open()` read and write only that file.
class OptionDialogTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Every key the dialog stores (Auto, Sound, ShowOTP) lands in the "Setting" group of this
        // file, where `setting()` reads it back.
        m_settings = std::make_unique<SettingsStore>(path(QStringLiteral("Setting.ini")));
        m_texts = std::make_unique<CMultiLanguage>(path(QString()));
        // The tabs and controls take their texts from this catalogue, and the translation test
        // selects one of these built-in languages.
        ASSERT_TRUE(m_texts->installBuiltInLanguages());
    }
    // Each call builds a new dialog from the current settings, so opening again shows what an
    // earlier dialog saved.
    std::unique_ptr<COptionDlg> open() { return std::make_unique<COptionDlg>(*m_settings, *m_texts); }
    // "(missing)" as the default tells an absent key apart from one saved as an empty string,
    // which the Delete All check relies on.
    QString setting(const char* key) const
    {
        return m_settings->read(QStringLiteral("Setting"), QLatin1String(key), QStringLiteral("(missing)"));
    }

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<CMultiLanguage> m_texts;
};

TEST_F(OptionDialogTest, TheSequenceIsEditedAndSavedAtEveryChange)
{
    auto dialog = open();
    COptionOperationPage* page = dialog->operationPage();
    // The step list always offers these five steps in this order; rows 3 and 0 selected below are
    // VERIFY and ERASE.
    EXPECT_EQ(texts(page->stepList()), (QStringList{"ERASE", "WRITE", "READ", "VERIFY", "BLANK"}));
    EXPECT_EQ(texts(page->sequenceList()), (QStringList{"ERASE", "WRITE", "VERIFY"}))
        << "no Auto key: default";
    // Each `autoSequenceChanged` carries the whole new sequence as its first argument.
    QSignalSpy changes(dialog.get(), &COptionDlg::autoSequenceChanged);

    // Selected VERIFY first, then ERASE: still added in list order.
    page->sequenceList()->clear();
    page->stepList()->item(3)->setSelected(true);
    page->stepList()->item(0)->setSelected(true);
    // Each Add click appends the selected steps and saves at once. Two clicks give ERASE, VERIFY
    // twice, so duplicates are allowed, and they make two signals.
    page->addButton()->click();
    page->addButton()->click();
    // The sequence is saved as step names joined by '|'.
    EXPECT_EQ(setting("Auto"), QStringLiteral("ERASE|VERIFY|ERASE|VERIFY"));
    // Clearing the list widget directly raised no signal; only the two clicks count.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.last().at(0).toStringList(), (QStringList{"ERASE", "VERIFY", "ERASE", "VERIFY"}));

    // Rows 0 and 3 of ERASE, VERIFY, ERASE, VERIFY are the first ERASE and the last VERIFY,
    // leaving VERIFY|ERASE.
    selectRows(page->sequenceList(), {0, 3});
    page->deleteButton()->click();
    EXPECT_EQ(setting("Auto"), QStringLiteral("VERIFY|ERASE"));

    // Delete All saves an empty string, not a missing key, and signals an empty list.
    page->deleteAllButton()->click();
    EXPECT_EQ(setting("Auto"), QString());
    EXPECT_EQ(changes.last().at(0).toStringList(), QStringList());
    // A new dialog reading the empty value shows no steps at all, rather than the ERASE, WRITE,
    // VERIFY it shows when the key is absent.
    EXPECT_TRUE(texts(open()->operationPage()->sequenceList()).isEmpty())
        << "an empty Auto value stays empty";
}

TEST_F(OptionDialogTest, DoubleClicksAddAndDelete)
{
    // A one-step sequence makes both the append and the removal visible in the saved text.
    m_settings->write(QStringLiteral("Setting"), QStringLiteral("Auto"), QStringLiteral("WRITE"));
    auto dialog = open();
    // Mouse events need the dialog shown and exposed, so `visualItemRect` gives real positions
    // inside the viewport.
    dialog->show();
    COptionOperationPage* page = dialog->operationPage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    // Clicks the centre of the row in the list's viewport, then double-clicks at the same point.
    const auto doubleClick = [](QListWidget* list, int row) {
        const QPoint at = list->visualItemRect(list->item(row)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    };
    // Row 2 of the step list is READ; double-clicking it appends READ after WRITE.
    doubleClick(page->stepList(), 2);
    EXPECT_EQ(setting("Auto"), QStringLiteral("WRITE|READ"));
    // Double-clicking row 0 of the sequence (WRITE) removes that entry, leaving READ alone.
    doubleClick(page->sequenceList(), 0);
    EXPECT_EQ(setting("Auto"), QStringLiteral("READ"));
}

TEST_F(OptionDialogTest, OtherSwitchesStartFromTheSettingsAndStoreEachClick)
{
    // "no" is neither "1" nor empty, so the dialog must show sounds off.
    m_settings->write(QStringLiteral("Setting"), QStringLiteral("Sound"), QStringLiteral("no"));
    auto dialog = open();
    COptionOtherPage* page = dialog->otherPage();
    EXPECT_FALSE(page->playSoundBox()->isChecked()) << "any value but 1 or empty is off";
    // With no ShowOTP key and no discard key stored, both boxes start unchecked.
    EXPECT_FALSE(page->showOtpBox()->isChecked());
    EXPECT_FALSE(page->dontAskDiscardBox()->isChecked());
    QSignalSpy sound(dialog.get(), &COptionDlg::soundChanged);
    QSignalSpy showOtp(dialog.get(), &COptionDlg::showOtpChanged);

    // Each click saves the new state at once as "1" or "0" and emits the matching signal with that
    // state.
    page->playSoundBox()->click();
    EXPECT_EQ(setting("Sound"), QStringLiteral("1"));
    page->showOtpBox()->click();
    EXPECT_EQ(setting("ShowOTP"), QStringLiteral("1"));
    page->showOtpBox()->click();
    EXPECT_EQ(setting("ShowOTP"), QStringLiteral("0"));
    // One click on Play sound gives one signal. The two clicks on Show OTP give true, then false,
    // in click order.
    ASSERT_EQ(sound.size(), 1);
    EXPECT_TRUE(sound.at(0).at(0).toBool());
    ASSERT_EQ(showOtp.size(), 2);
    EXPECT_TRUE(showOtp.at(0).at(0).toBool());
    EXPECT_FALSE(showOtp.at(1).at(0).toBool());

    // The Don't ask box is the inverse of `askBeforeDiscardingEdits`. Checking it turns asking
    // off, and a dialog opened afterwards shows it checked.
    EXPECT_TRUE(askBeforeDiscardingEdits(*m_settings));
    page->dontAskDiscardBox()->click();
    EXPECT_FALSE(askBeforeDiscardingEdits(*m_settings));
    EXPECT_TRUE(open()->otherPage()->dontAskDiscardBox()->isChecked());

    // An empty Sound value counts as on, unlike "no" above.
    m_settings->write(QStringLiteral("Setting"), QStringLiteral("Sound"), QString());
    EXPECT_TRUE(open()->otherPage()->playSoundBox()->isChecked()) << "an empty value keeps sounds on";
}

// Clearing Show OTP as the main window applies it: the included OTP area goes, the buffer shrinks to
// the main array and the OTP controls hide; with the area not included only the controls change.
TEST_F(OptionDialogTest, ClearingShowOtpDropsAnIncludedOtpArea)
{
    // A 1 MiB main array plus 768 OTP bytes, so including the OTP area makes the buffer 1048576 +
    // 768 = 1049344 bytes.
    ChipRecord flash;
    flash.typeName = QStringLiteral("SPI FLASH");
    flash.manufacturer = QStringLiteral("Winbond");
    flash.chipName = QStringLiteral("W25Q80");
    flash.capacity = 1 << 20;
    flash.pageSize = 256;
    flash.otpSize = 768;
    ChipCatalogue catalogue;
    catalogue.loadFromBytes(ChipCatalogue::encodeRecord(flash));
    BufferModel buffer;
    // ShowOTP is on before the panel is built, so its Include OTP box is shown and can be clicked.
    m_settings->write(QStringLiteral("Setting"), QStringLiteral("ShowOTP"), QStringLiteral("1"));
    DeviceSelectionPanel panel(catalogue, buffer, *m_settings, *m_texts);
    panel.loadCatalogue();
    panel.chipInfoPage()->includeOtpBox()->click();
    ASSERT_TRUE(panel.includeOtp());
    ASSERT_EQ(buffer.size(), quint64((1 << 20) + 768));

    auto dialog = open();
    // The include is cleared before the controls are hidden, which shrinks the buffer back to
    // 1048576 bytes. Turning Show OTP on again only shows the box.
    QObject::connect(dialog.get(), &COptionDlg::showOtpChanged, &panel, [&panel](bool show) {
        if (!show)
            panel.clearIncludeOtp();
        panel.setShowOtp(show);
    });
    EXPECT_TRUE(dialog->otherPage()->showOtpBox()->isChecked());
    dialog->otherPage()->showOtpBox()->click();
    EXPECT_FALSE(panel.includeOtp());
    EXPECT_EQ(buffer.size(), quint64(1 << 20));
    EXPECT_TRUE(panel.chipInfoPage()->includeOtpBox()->isHidden());

    // The box comes back unchecked, and the buffer stays at the main array's size because the OTP
    // area was dropped, not hidden.
    dialog->otherPage()->showOtpBox()->click();
    EXPECT_FALSE(panel.chipInfoPage()->includeOtpBox()->isHidden());
    EXPECT_FALSE(panel.chipInfoPage()->includeOtpBox()->isChecked());
    EXPECT_EQ(buffer.size(), quint64(1 << 20));
}

TEST_F(OptionDialogTest, AddedPagesGoBeforeOtherAndTheSheetHoldsSixteen)
{
    auto dialog = open();
    auto* edit = new QWidget;
    edit->setProperty(kDialogNumberProperty, 146);
    // The sheet starts with Auto Program and Other. The added page is put at index 1, before
    // Other, and the first tab stays current.
    ASSERT_TRUE(dialog->addPage(edit, QStringLiteral("Edit")));
    CTabCtrlSheet* sheet = dialog->sheet();
    ASSERT_EQ(sheet->count(), 3);
    EXPECT_EQ(sheet->widget(1), edit);
    EXPECT_EQ(sheet->tabText(0), QStringLiteral("Auto Program"));
    EXPECT_EQ(sheet->tabText(1), QStringLiteral("Edit"));
    EXPECT_EQ(sheet->tabText(2), QStringLiteral("Other"));
    EXPECT_EQ(sheet->currentIndex(), 0);
    // Three pages exist, so the loop adds pages up to `kMaxPages`; every add up to the limit
    // succeeds.
    for (int i = 3; i < CTabCtrlSheet::kMaxPages; ++i)
        EXPECT_TRUE(dialog->addPage(new QWidget(dialog.get()), QString::number(i)));
    // The refused widget has the dialog as its Qt parent, so it is still deleted with the dialog.
    auto* extra = new QWidget(dialog.get());
    // One page past the limit is refused, and the count stays at `kMaxPages`.
    EXPECT_FALSE(dialog->addPage(extra, QStringLiteral("17th")));
    EXPECT_EQ(sheet->count(), CTabCtrlSheet::kMaxPages);
}

TEST_F(OptionDialogTest, TextsFollowTheLanguageAndCloseOrEscapeClose)
{
    // The language is chosen before the dialog is built, so its title, button, tab, page controls
    // and checkbox are all created with that language's texts.
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("简体中文")));
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("选项"));
    EXPECT_EQ(dialog->closeButton()->text(), QStringLiteral("关闭"));
    EXPECT_EQ(dialog->sheet()->tabText(0), QStringLiteral("自动编程"));
    EXPECT_EQ(dialog->operationPage()->deleteAllButton()->text(), QStringLiteral("全部删除"));
    EXPECT_EQ(dialog->otherPage()->showOtpBox()->text(), QStringLiteral("显示 OTP"));
    // `controlId` on the checkbox gives back `COptionOtherPage::kDontAskDiscardId`.
    EXPECT_EQ(controlId(dialog->otherPage()->dontAskDiscardBox()), COptionOtherPage::kDontAskDiscardId);

    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("English")));
    // The LanguageChange event makes the open dialog fetch its texts again from the catalogue, now
    // English. Tab 1 is Other because no page was added.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(dialog.get(), &change);
    EXPECT_EQ(dialog->sheet()->tabText(1), QStringLiteral("Other"));
    EXPECT_EQ(dialog->otherPage()->dontAskDiscardBox()->text(),
              QStringLiteral("Don't ask before loading a file over unsaved edits"));

    dialog->show();
    // Escape hides the dialog with a Rejected result, and the Close button also hides it.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    dialog->show();
    dialog->closeButton()->click();
    EXPECT_FALSE(dialog->isVisible());
}

} // namespace
} // namespace kq
