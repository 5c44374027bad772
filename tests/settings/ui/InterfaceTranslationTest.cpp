/*
 * Tests how a language file drives the text of Qt widgets. The fixture writes Language/Test.ini
 * into a temporary folder, loads it through CMultiLanguage and selects it. Each test then builds
 * widgets tagged with setControlId and calls translateDialog, translateMenu or translateToolbar.
 * Keys follow the pattern section prefix, number and control id, for example IDD_134_1032 in
 * [IDD_134]. A last test maps language names to the locale used for Qt's own texts.
 */
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"
#include "settings/ui/QtBaseTranslation.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>

#include <gtest/gtest.h>

namespace kq {
using test::TempFolderTest;
namespace {

/// A Language folder with one file whose texts the tests choose.
class InterfaceTranslationTest : public TempFolderTest
{
protected:
    // Puts a [Setting] header naming the language "Test" before the given body, writes it in the
    // file encoding from encodeLanguageFile, then loads the folder and selects "Test". The check
    // uses EXPECT, so a failed selection is reported but the test goes on.
    CMultiLanguage& language(const QString& body)
    {
        QDir(path(QString())).mkpath(QStringLiteral("Language"));
        const QString text = QStringLiteral("[Setting]\r\nLanguage=Test\r\n") + body;
        writeFile(QStringLiteral("Language/Test.ini"), CMultiLanguage::encodeLanguageFile(text));
        m_language = std::make_unique<CMultiLanguage>(path(QString()));
        EXPECT_TRUE(m_language->selectLanguage(QStringLiteral("Test")));
        return *m_language;
    }

private:
    // Owns the loaded language, so the reference that language() returns stays valid until the
    // next call or the end of the test.
    std::unique_ptr<CMultiLanguage> m_language;
};

// Expected results: the title comes from the _Title key. Markup in a value appears literally
// because the label is switched to plain text. An empty value keeps the control's own text. A
// check box nested in a group box is still reached. A widget with no control id is left alone.
TEST_F(InterfaceTranslationTest, DialogTakesItsTitleAndEachNumberedControlsTextAsPlainText)
{
    const CMultiLanguage& texts = language(QStringLiteral("[IDD_134]\r\nIDD_134_Title=Gerät\r\n"
                                                          "IDD_134_1032=<b>Typ</b>\r\nIDD_134_1=\r\n"
                                                          "IDD_134_7=Kasten\r\nIDD_134_8=Prüfen\r\n"));
    QDialog dialog;
    auto* label = new QLabel(QStringLiteral("Device Type:"), &dialog);
    setControlId(label, 1032);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    setControlId(ok, 1);
    auto* group = new QGroupBox(QStringLiteral("Group"), &dialog);
    setControlId(group, 7);
    auto* check = new QCheckBox(QStringLiteral("Check"), group); // nested inside a group: still found
    setControlId(check, 8);
    auto* unnumbered = new QLabel(QStringLiteral("as is"), &dialog);

    translateDialog(&dialog, texts, 134);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Gerät"));
    EXPECT_EQ(label->text(), QStringLiteral("<b>Typ</b>"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(ok->text(), QStringLiteral("OK")) << "an empty value leaves the text";
    EXPECT_EQ(group->title(), QStringLiteral("Kasten"));
    EXPECT_EQ(check->text(), QStringLiteral("Prüfen"));
    EXPECT_EQ(unnumbered->text(), QStringLiteral("as is"));
}

// The page carries its own dialog number (138), so translating the window as dialog 102 skips the
// page's subtree. The "wrong" value under IDD_102 is therefore never applied, and only translating
// the page as 138 changes its label.
TEST_F(InterfaceTranslationTest, APageWithItsOwnNumberIsLeftToItsOwnTranslation)
{
    const CMultiLanguage& texts = language(QStringLiteral("[IDD_102]\r\nIDD_102_1011=wrong\r\n"
                                                          "[IDD_138]\r\nIDD_138_1011=Größe:\r\n"));
    QWidget window;
    auto* page = new QWidget(&window);
    page->setProperty(kDialogNumberProperty, 138);
    auto* size = new QLabel(QStringLiteral("Size:"), page);
    setControlId(size, 1011);

    translateDialog(&window, texts, 102);
    EXPECT_EQ(size->text(), QStringLiteral("Size:"));
    translateDialog(page, texts, 138);
    EXPECT_EQ(size->text(), QStringLiteral("Größe:"));
}

// Drop-down menus are keyed by their position, nested as MENU_129_1_1. Every entry counts toward
// the position, separators included, so "Sub" sits at position 1 behind More's separator. Commands
// are keyed by control id, and Exit (32811) has no key, so its text stays.
TEST_F(InterfaceTranslationTest, MenusGoByPositionForDropDownsAndByNumberForCommands)
{
    const CMultiLanguage& texts = language(QStringLiteral("[MENU_129]\r\nMENU_129_0=Datei(&D)\r\n"
                                                          "MENU_129_57601=Öffnen\r\nMENU_129_1=Mehr\r\n"
                                                          "MENU_129_1_1=Unter\r\nMENU_129_32810=Füllen\r\n"));
    QMenuBar bar;
    QMenu* file = bar.addMenu(QStringLiteral("File(&F)"));
    QAction* open = file->addAction(QStringLiteral("Open(&O)"));
    setControlId(open, 57601);
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("Exit(&X)"));
    setControlId(exit, 32811);
    QMenu* more = bar.addMenu(QStringLiteral("More"));
    more->addSeparator();
    QMenu* sub = more->addMenu(QStringLiteral("Sub")); // position 1: the separator counts
    QAction* fill = sub->addAction(QStringLiteral("Fill"));
    setControlId(fill, 32810);

    translateMenu(&bar, texts, 129);

    EXPECT_EQ(file->title(), QStringLiteral("Datei(&D)"));
    EXPECT_EQ(open->text(), QStringLiteral("Öffnen"));
    EXPECT_EQ(exit->text(), QStringLiteral("Exit(&X)"));
    EXPECT_EQ(more->title(), QStringLiteral("Mehr"));
    EXPECT_EQ(sub->title(), QStringLiteral("Unter"));
    EXPECT_EQ(fill->text(), QStringLiteral("Füllen"));
}

// The key after a tab belongs in the item's shortcut (which the program sets): in the text it
// would be read out as part of the item's name.
TEST_F(InterfaceTranslationTest, AMenuItemTakesTheLabelBeforeATabAndKeepsItsShortcut)
{
    // "Kopieren(&K)\tStrg+C" gives the label "Kopieren(&K)", and the Ctrl+C shortcut set by the
    // program is kept. In "Weiter \tF3" the space before the tab is dropped and F3 never becomes a
    // shortcut. The submenu at position 2 takes "Mehr" and loses "X".
    const CMultiLanguage& texts =
        language(QStringLiteral("[MENU_132]\r\nMENU_132_57634=Kopieren(&K)\tStrg+C\r\n"
                                "MENU_132_32825=Weiter \tF3\r\nMENU_132_2=Mehr\tX\r\n"));
    QMenu menu;
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    setControlId(copy, 57634);
    copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    QAction* next = menu.addAction(QStringLiteral("Next"));
    setControlId(next, 32825);
    QMenu* sub = menu.addMenu(QStringLiteral("More"));

    translateMenu(&menu, texts, 132);

    EXPECT_EQ(copy->text(), QStringLiteral("Kopieren(&K)"));
    EXPECT_EQ(copy->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    EXPECT_EQ(next->text(), QStringLiteral("Weiter"));
    EXPECT_TRUE(next->shortcut().isEmpty()) << "a key in the text never becomes a shortcut";
    EXPECT_EQ(sub->title(), QStringLiteral("Mehr"));
    EXPECT_EQ(menuItemLabel(QStringLiteral("Plain")), QStringLiteral("Plain"));
}

// The label comes from [TOOLBAR_130] and the tooltip from [TOOLBAR_130_TIP], both keyed by control
// id. The tooltip must contain the escaped form of the markup, so "<i>" shows as text. The check
// uses contains rather than equality.
TEST_F(InterfaceTranslationTest, ToolbarButtonsTakeLabelAndTooltipAndMarkupStaysText)
{
    const CMultiLanguage& texts =
        language(QStringLiteral("[TOOLBAR_130]\r\nTOOLBAR_130_32785=Schreiben\r\n"
                                "[TOOLBAR_130_TIP]\r\nTOOLBAR_130_32785=<i>Chip</i> schreiben\r\n"));
    QToolBar bar;
    QAction* write = bar.addAction(QStringLiteral("Write"));
    setControlId(write, 32785);
    bar.addSeparator();

    translateToolbar(&bar, texts);

    EXPECT_EQ(write->text(), QStringLiteral("Schreiben"));
    EXPECT_TRUE(write->toolTip().contains(QStringLiteral("&lt;i&gt;Chip&lt;/i&gt;")))
        << write->toolTip().toStdString();
    EXPECT_EQ(plainToolTip(QStringLiteral("Open")), QStringLiteral("Open"));
}

// Qt's own texts follow the language: the locale of a language file's name.
TEST(QtBaseTranslationTest, LanguageNamesGiveTheirLocale)
{
    // The two Chinese names map to different locales. "English" in either case, an unknown name
    // and an empty name give no locale.
    const std::pair<const char*, const char*> cases[] = {
        {"简体中文", "zh_CN"}, {"繁體中文", "zh_TW"}, {"English", ""}, {"english", ""}, {"Deutsch", "de"},
        {"español", "es"},     {"Français", "fr"},    {"Klingon", ""}, {"", ""},
    };
    for (const auto& [name, locale] : cases)
        EXPECT_EQ(localeForLanguage(QString::fromUtf8(name)), QLatin1String(locale)) << name;
}

} // namespace
} // namespace kq
