/*
 * These tests check CXFileDialog, which runs Qt's widget file dialog with a recent-folders row
 * added, and how it works with a FolderHistory kept in an INI file. TempFolderTest gives each test
 * its own folder. SetUp loads the built-in languages into a CMultiLanguage on its "config"
 * subfolder, so texts can be checked in English and in Traditional Chinese. The tests cover the
 * row's controls and texts, the FileCommands filter strings, and moving to a folder picked from
 * the row. They also cover recording the folder of a chosen file, clearing the history, and
 * keeping all dialog state inside the selected settings folder.
 */
#include "files/ui/CXFileDialog.h"
#include "files/ui/FileCommands.h"
#include "files/FolderHistory.h"
#include "settings/AppPaths.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kq {
namespace {

class FileDialogTest : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        // The base SetUp must run first, because path() resolves inside the temporary folder it
        // creates.
        TempFolderTest::SetUp();
        m_texts = std::make_unique<CMultiLanguage>(path(QStringLiteral("config")));
        // An ASSERT here ends the test before any body runs if the built-in languages cannot be
        // installed.
        ASSERT_TRUE(m_texts->installBuiltInLanguages());
    }
    // Creates the subfolder if it is missing and returns its path. The history drops folders that
    // do not exist on disk, so the tests need real ones.
    QString folder(const QString& name) const
    {
        QDir().mkpath(path(name));
        return path(name);
    }
    // Every dialog in these tests is handed this explicit path, so a test's history stays inside
    // its own temporary folder.
    QString historyFile() const { return path(QStringLiteral("profile/FolderHistory.ini")); }
    // Searches every descendant of type W for the given control id and returns the first match.
    // Returns nullptr when no such widget carries the id.
    template <typename W> static W* control(QWidget& dialog, int id)
    {
        for (W* w : dialog.findChildren<W*>()) {
            if (controlId(w) == id)
                return w;
        }
        return nullptr;
    }

    std::unique_ptr<CMultiLanguage> m_texts;
};

TEST_F(FileDialogTest, IsQtsOwnDialogWithTheRecentFoldersRow)
{
    CXFileDialog dialog(CXFileDialog::Save, m_texts.get(), nullptr, historyFile());
    // The row is added into Qt's own widget dialog, so the platform's native dialog must stay off.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite)) << "Save asks before replacing a file";
    auto* panel = dialog.findChild<QWidget*>(QStringLiteral("XFILEDIALOG"));
    ASSERT_TRUE(panel);
    auto* label = control<QLabel>(dialog, CXFileDialog::IdRecentLabel);
    auto* combo = control<QComboBox>(dialog, CXFileDialog::IdRecentFolders);
    auto* clear = control<QPushButton>(dialog, CXFileDialog::IdClearHistory);
    ASSERT_TRUE(label && combo && clear);
    // The '&' makes F the mnemonic and the buddy passes focus to the combo. The accessible name is
    // the same text without the ampersand.
    EXPECT_EQ(label->text(), QStringLiteral("Recent &folders:"));
    EXPECT_EQ(label->buddy(), combo);
    EXPECT_EQ(combo->accessibleName(), QStringLiteral("Recent folders:"));
    EXPECT_EQ(clear->text(), QStringLiteral("Clear History"));
    // A non-negative indexOf shows the panel is an item of the dialog's top layout, not just a
    // child widget.
    EXPECT_TRUE(dialog.layout()->indexOf(panel) >= 0) << "the row is part of the dialog's layout";

    // Only dialogs built after the switch are checked. This one takes its button text from the
    // newly selected language.
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("繁體中文"), false));
    CXFileDialog chinese(CXFileDialog::Open, m_texts.get(), nullptr, historyFile());
    EXPECT_EQ(control<QPushButton>(chinese, CXFileDialog::IdClearHistory)->text(),
              QStringLiteral("清除記錄"));
}

TEST_F(FileDialogTest, TheFiltersAreReadAsTheirPatterns)
{
    CXFileDialog dialog(CXFileDialog::Open, nullptr, nullptr, historyFile());
    dialog.setNameFilters(FileCommands::openFilters());
    // Each filter carries a display name with a bracketed, semicolon-separated list, then Qt's
    // parenthesised, space-separated patterns. For example, the Hex entry makes Qt show *.hex,
    // *.ihex, *.ihx and *.h86.
    ASSERT_EQ(dialog.nameFilters().size(), 6);
    EXPECT_EQ(dialog.nameFilters().first(),
              QStringLiteral("Support Files[*.hex;*.bin;*.rom] (*.hex *.bin *.rom)"));
    EXPECT_EQ(dialog.nameFilters()[1],
              QStringLiteral("Hex Files[*.hex;*.ihex;*.ihx;*.h86] (*.hex *.ihex *.ihx *.h86)"));
    EXPECT_EQ(dialog.nameFilters()[2], QStringLiteral("S-Record Files[*.srec;*.s19;*.s28;*.s37;*.mot] "
                                                      "(*.srec *.s19 *.s28 *.s37 *.mot)"));
    // The save list has five entries, ending with one whose Qt pattern is "*".
    EXPECT_EQ(FileCommands::saveFilters(),
              (QStringList{"Binary Files[*.bin] (*.bin)", "Rom Files[*.rom] (*.rom)",
                           "Intel HEX Files[*.hex;*.ihex;*.ihx;*.h86] (*.hex *.ihex *.ihx *.h86)",
                           "S-Record Files[*.srec;*.s19;*.s28;*.s37;*.mot] (*.srec *.s19 *.s28 *.s37 *.mot)",
                           "All Files[*.*] (*)"}));
}

TEST_F(FileDialogTest, ChoosingAFolderGoesThereAndKeepsTheTypedName)
{
    const QString roms = folder(QStringLiteral("roms"));
    const QString other = folder(QStringLiteral("other"));
    const QString gone = folder(QStringLiteral("gone"));
    FolderHistory history(historyFile());
    // Adding gone, roms, other leaves other, roms, gone from the top. save(other) stores other as
    // current, and deleting gone leaves two folders for the dialog to load.
    history.add(gone);
    history.add(roms);
    history.add(other);
    ASSERT_TRUE(history.save(other));
    ASSERT_TRUE(QDir(gone).removeRecursively());

    CXFileDialog dialog(CXFileDialog::Save, nullptr, nullptr, historyFile());
    CHistoryCombo* combo = dialog.historyCombo();
    ASSERT_EQ(combo->count(), 2) << "a folder that no longer exists is not offered";
    // The stored current folder is both the combo's text and the dialog's starting directory.
    EXPECT_EQ(combo->currentText(), other);
    EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(other).absolutePath());

    // "fileNameEdit" is the object name of the name field in Qt's widget dialog.
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("typed.bin"));
    // Emitting activated(1) stands in for picking the second entry, roms. The dialog moves there
    // and keeps what was typed in the name field.
    emit combo->activated(1);
    EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(roms).absolutePath());
    EXPECT_EQ(dialog.typedName(), QStringLiteral("typed.bin"));
    // goToFolder refuses a folder that is missing and leaves the current directory unchanged.
    EXPECT_FALSE(dialog.goToFolder(gone));
    EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(roms).absolutePath());
}

TEST_F(FileDialogTest, AnAcceptedFilePutsItsFolderOnTopAndClearHistoryEmptiesTheStore)
{
    const QString roms = folder(QStringLiteral("roms"));
    // A real file, so that selecting and accepting refer to an existing file.
    writeFile(QStringLiteral("roms/a.hex"), ":00000001FF\n");
    {
        // The dialog lives in its own scope, so it is destroyed before the stored history is read
        // back.
        CXFileDialog dialog(CXFileDialog::Open, nullptr, nullptr, historyFile());
        dialog.setDirectory(roms);
        dialog.selectFile(path(QStringLiteral("roms/a.hex")));
        // accept is virtual, so the call through the QDialog reference still reaches the dialog's
        // own accept.
        static_cast<QDialog&>(dialog).accept(); // the OK button
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    FolderHistory stored(historyFile());
    stored.load();
    // Only the folder of a.hex is stored, and it is at the top.
    EXPECT_EQ(stored.entries(), QStringList{roms});

    CXFileDialog dialog(CXFileDialog::Open, nullptr, nullptr, historyFile());
    EXPECT_EQ(dialog.historyCombo()->currentText(), roms);
    // The button empties both the combo and the stored file at once, with no separate save.
    control<QPushButton>(dialog, CXFileDialog::IdClearHistory)->click();
    EXPECT_EQ(dialog.historyCombo()->count(), 0);
    stored.load();
    EXPECT_TRUE(stored.entries().isEmpty());
}

// Two programs started on different settings folders (--config) share no dialog state: the
// folder history and what Qt's dialog keeps (its last folder) stay in each program's folder.
TEST_F(FileDialogTest, EachSettingsFolderKeepsItsOwnDialogState)
{
    const QString first = folder(QStringLiteral("first"));
    const QString second = folder(QStringLiteral("second"));
    const QString roms = folder(QStringLiteral("roms"));
    // Restore's destructor calls setConfigFolder with an empty string at scope exit. It runs even
    // when an ASSERT returns early, so the folders chosen here do not carry into later tests.
    struct Restore
    {
        ~Restore() { setConfigFolder(QString()); }
    } restore;

    setConfigFolder(first);
    // The default history path follows whichever settings folder is set.
    EXPECT_EQ(FolderHistory::defaultFilePath(), first + QStringLiteral("/FolderHistory.ini"));
    {
        CXFileDialog dialog(CXFileDialog::Open, nullptr, nullptr);
        dialog.setDirectory(roms);
        // Emitting fileSelected records the folder part of the path, roms, even though image.bin
        // does not exist.
        emit dialog.fileSelected(roms + QStringLiteral("/image.bin"));
    }
    FolderHistory kept(first + QStringLiteral("/FolderHistory.ini"));
    kept.load();
    EXPECT_EQ(kept.entries(), QStringList{roms});
    EXPECT_TRUE(QFileInfo::exists(first + QStringLiteral("/QtProject.conf")))
        << "Qt's own dialog state belongs to the chosen folder too";

    setConfigFolder(second);
    CXFileDialog other(CXFileDialog::Open, nullptr, nullptr);
    EXPECT_EQ(other.historyCombo()->count(), 0) << "nothing of the first program's folders";
    // Merely opening a dialog under the second folder writes no history file there.
    EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral("/FolderHistory.ini")));
}

} // namespace
} // namespace kq
