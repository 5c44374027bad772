// The main window as a user meets it beside the hex editor: the Edit menu (its items, keys and
// enabling), closing over unsaved changes, fitting small and scaled screens, menu items' accessible
// names, the pinout picture in words, and the texts of the title and the About box.

#include "app/OperationEngine.h"
#include "app/ui/AboutDialog.h"
#include "app/ui/CQD17Dlg.h"
#include "support/EventWait.h"
#include "buffer/ui/CValueInspector.h"
#include "settings/SettingsStore.h"
#include "app/ui/CStatusBarWithProgress.h"
#include "app/ui/CommandIds.h"
#include "app/ui/EditCommandRules.h"
#include "app/ui/MainActions.h"
#include "app/ui/SimulatorMenu.h"
#include "app/ui/WindowFit.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "catalogue/ChipRecord.h"
#include "catalogue/ui/CPinoutDlg.h"
#include "catalogue/ui/PinoutView.h"
#include "files/ui/FileCommands.h"
#include "settings/AppPaths.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace kq {
namespace {

// ---- the rules and the arithmetic, without a window --------------------------------------------

TEST(EditCommandRulesTest, EachItemFollowsTheEditorsState)
{
    // The idle state has a buffer that can be edited, and nothing else is set: no selection, no
    // undo history, an empty clipboard and no marked differences.
    EditorState idle;
    idle.hasBuffer = true;
    idle.editable = true;
    // The rich state copies idle and then sets every remaining flag. Any item that is off here is
    // off whatever the editor holds.
    EditorState rich = idle;
    rich.hasSelection = rich.canUndo = rich.canRedo = rich.clipboardHasData = rich.differencesMarked = true;
    EditorState running = rich; // an operation writes into the buffer
    running.editable = false;
    // The default-built state stands for a window with no chip selected. The table below expects
    // every item to be off in it.
    const EditorState noChip;

    // Each row names one command and gives its expected enabling in the four states, in the order
    // idle, rich, running, no chip.
    struct Case
    {
        int id;
        bool idleOn, richOn, runningOn, noChipOn;
    };
    // Read down the columns. Cut is off in every state. Undo, Redo and Paste need the rich state.
    // Commands that change bytes (Paste, Replace, Fill, Swap) turn off while an operation runs.
    // Commands that only read bytes (Copy, Find, Goto, Checksums, Export) stay on.
    const Case cases[] = {
        {cmd::Undo, false, true, false, false},          {cmd::Redo, false, true, false, false},
        {cmd::Cut, false, false, false, false},          {cmd::Copy, false, true, true, false},
        {cmd::Paste, false, true, false, false},         {cmd::SelectAll, true, true, true, false},
        {cmd::SelectRange, true, true, true, false},     {cmd::Find, true, true, true, false},
        {cmd::FindNext, true, true, true, false},        {cmd::FindPrevious, true, true, true, false},
        {cmd::Replace, true, true, false, false},        {cmd::Goto, true, true, true, false},
        {cmd::Fill, true, true, false, false},           {cmd::Swap, true, true, false, false},
        {cmd::Checksums, true, true, true, false},       {cmd::Export, true, true, true, false},
        {cmd::NextDifference, false, true, true, false}, {cmd::PreviousDifference, false, true, true, false},
    };
    // The count check makes the table cover every command that editCommands lists. A new command
    // without a row fails here rather than going untested.
    EXPECT_EQ(editCommands().size(), std::size(cases));
    for (const Case& c : cases) {
        // The trace puts the command id into any failure message from the four checks below.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(editCommandEnabled(c.id, idle), c.idleOn);
        EXPECT_EQ(editCommandEnabled(c.id, rich), c.richOn);
        EXPECT_EQ(editCommandEnabled(c.id, running), c.runningOn);
        EXPECT_EQ(editCommandEnabled(c.id, noChip), c.noChipOn);
    }
}

// The preferred and minimum sizes are the client area. The frame adds 4 px on the left and right
// and 40 px for the title bar above, so the outer window is 8 px wider and 44 px taller than the
// size.
TEST(WindowFitTest, TheWindowAndItsFrameStayOnTheScreen)
{
    const QSize preferred(900, 691);
    const QSize minimum(500, 420);
    const QMargins frame(4, 40, 4, 4);
    // Each case gives a screen's available area and the client size and minimum that fitWindow
    // must return for it.
    struct Case
    {
        const char* screen;
        QRect available;
        QSize size;
        QSize minimum;
    };
    // Worked cases. On 800x600 the 900x691 preference is cut to 800-8 by 600-44, which is 792x556.
    // On 1024x768 the outer 908x735 fits, so the preference stands. On 640x400 the height falls to
    // 356, below the 420 minimum, so the minimum drops to 356 too.
    const Case cases[] = {
        {"800x600", QRect(0, 0, 800, 600), QSize(792, 556), QSize(500, 420)},
        {"800x600 below a 27 px panel", QRect(0, 27, 800, 573), QSize(792, 529), QSize(500, 420)},
        {"1024x768", QRect(0, 0, 1024, 768), QSize(900, 691), QSize(500, 420)},
        {"1920x1200 at scale 2", QRect(0, 0, 960, 600), QSize(900, 556), QSize(500, 420)},
        {"1920x1080", QRect(0, 0, 1920, 1080), QSize(900, 691), QSize(500, 420)},
        {"640x400, smaller than the minimum", QRect(0, 0, 640, 400), QSize(632, 356), QSize(500, 356)},
        {"second screen right of the first", QRect(1920, 0, 1024, 768), QSize(900, 691), QSize(500, 420)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        // fitWindow takes the available area, the wanted client sizes and the frame. It returns a
        // client size, a possibly lowered minimum and the position of the frame's top-left corner.
        const WindowFit fit = fitWindow(c.available, preferred, minimum, frame);
        EXPECT_EQ(fit.size, c.size);
        EXPECT_EQ(fit.minimum, c.minimum);
        // The outer rectangle is the frame around the client size, placed at the returned
        // position. It must lie wholly inside the available area, including on the second screen,
        // which starts at x 1920.
        const QRect outer(fit.position, fit.size.grownBy(frame));
        EXPECT_TRUE(c.available.contains(outer)) << outer.x() << ',' << outer.y();
        // centred: the spare room is shared out evenly (to a pixel)
        EXPECT_LE(std::abs((outer.left() - c.available.left()) - (c.available.right() - outer.right())), 1);
        // QRect::bottom() is top+height-1, so these compare the gap before with the gap after. On
        // 1024x768 the outer height of 735 leaves 33 px, shared as 16 and 17, which is why a
        // difference of 1 is allowed.
        EXPECT_LE(std::abs((outer.top() - c.available.top()) - (c.available.bottom() - outer.bottom())), 1);
    }
}

// ---- the window --------------------------------------------------------------------------------

class MainWindowEditTest : public ::testing::Test
{
protected:
    // The window is destroyed first. The clipboard is then emptied so that data copied in one test
    // cannot enable Paste in the next, and the configuration folder is set back to an empty path.
    void TearDown() override
    {
        window.reset();
        QGuiApplication::clipboard()->clear();
        setConfigFolder(QString());
    }

    // The file goes into the temporary folder that openReady hands the window as its configuration
    // folder.
    void writeSettings(const QByteArray& text)
    {
        test::writeFile(dir.path() + QLatin1String("/Setting.ini"), text);
    }

    /// The window on the simulated programmer with a 256-byte 24C02 selected; the asker answers
    /// `answer` and notes each question.
    CQD17Dlg& openReady(const QByteArray& settings = "[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\n")
    {
        // The settings are written before the window is built so that it finds them when it
        // starts. Each call overwrites the file, so the caller must pass every section it needs.
        writeSettings(settings);
        WindowOptions options;
        options.session.simulate = true;
        options.session.simSpeed = 0;
        options.configFolder = dir.path();
        // The chip catalogue is the device.dat file beside the test binary.
        options.cataloguePath = test::binDir() + QLatin1String("/device.dat");
        window = std::make_unique<CQD17Dlg>(options);
        // The asker replaces the window's message boxes. It records each question's text and
        // buttons, and returns `answer`, which is Cancel unless the test changes it.
        window->setAsker([this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                QMessageBox::StandardButtons buttons) {
            asked << text;
            askedButtons = buttons;
            return answer;
        });
        // The window reports ready only after it has started; callers then use it at once, so this
        // wait guards every test below.
        EXPECT_TRUE(test::waitUntil([this] { return window->isReady(); }));
        return *window;
    }

    // Looks up the window's action for a command id.
    QAction* item(int id) const { return window->actions().action(id); }
    CHexEditCtrl& editor() const { return window->hexEditor(); }

    /// Makes the window the active one, so that its shortcuts take keys.
    void activate()
    {
        // Both the window and the application are told the window is active, and then the test
        // waits until the windowing system agrees. Shortcuts with window context only fire in the
        // active window.
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // The temporary folder holds Setting.ini and any files the tests save. It is removed with the
    // fixture.
    QTemporaryDir dir;
    std::unique_ptr<CQD17Dlg> window;
    // The texts of the questions asked so far, in order. Tests clear it between steps to count the
    // questions of one step.
    QStringList asked;
    // The buttons offered by the latest question.
    QMessageBox::StandardButtons askedButtons;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
};

TEST_F(MainWindowEditTest, TheEditMenuHoldsTheEditorsCommandsInGroupsWithTheirKeys)
{
    CQD17Dlg& w = openReady();
    struct Item
    {
        // The items are listed in menu order. Each row holds an action's command id and its first
        // shortcut; an empty key sequence means the item has none.
        int id; // 0: a separator
        QKeySequence keys;
    };
    const Item items[] = {
        {cmd::Undo, QKeySequence(QStringLiteral("Ctrl+Z"))},
        {cmd::Redo, QKeySequence(QStringLiteral("Ctrl+Y"))},
        {0, {}},
        {cmd::Cut, QKeySequence(QStringLiteral("Ctrl+X"))},
        {cmd::Copy, QKeySequence(QStringLiteral("Ctrl+C"))},
        {cmd::Paste, QKeySequence(QStringLiteral("Ctrl+V"))},
        {cmd::SelectAll, QKeySequence(QStringLiteral("Ctrl+A"))},
        {cmd::SelectRange, QKeySequence(QStringLiteral("Ctrl+E"))},
        {0, {}},
        {cmd::Find, QKeySequence(QStringLiteral("Ctrl+F"))},
        {cmd::FindNext, QKeySequence(QStringLiteral("F3"))},
        {cmd::FindPrevious, QKeySequence(QStringLiteral("Ctrl+Shift+F3"))},
        {cmd::Replace, QKeySequence(QStringLiteral("Ctrl+H"))},
        {cmd::Goto, QKeySequence(QStringLiteral("Ctrl+G"))},
        {0, {}},
        {cmd::Fill, QKeySequence(QStringLiteral("Ctrl+Shift+F"))},
        {cmd::Swap, QKeySequence(QStringLiteral("Ctrl+Shift+W"))},
        {cmd::Checksums, {}},
        {cmd::Export, QKeySequence(QStringLiteral("Ctrl+Shift+E"))},
        {0, {}},
        {cmd::NextDifference, {}}, // F3 only while differences are marked
        {cmd::PreviousDifference, QKeySequence(QStringLiteral("Shift+F3"))},
    };
    // The menu's actions include its separators, so the table lists them too, and positions must
    // match one for one.
    const QList<QAction*> actions = w.actions().editMenu()->actions();
    // The sizes must match before the indexed loop below reads both lists.
    ASSERT_EQ(actions.size(), qsizetype(std::size(items)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->isSeparator(), items[i].id == 0);
        if (items[i].id == 0)
            continue;
        // controlId gives the command id the window attached to the action.
        EXPECT_EQ(controlId(actions[i]), items[i].id);
        // shortcut() returns only the first key sequence of an action, so Redo's second key is
        // checked separately below.
        EXPECT_EQ(actions[i]->shortcut(), items[i].keys);
    }
    EXPECT_EQ(item(cmd::Redo)->shortcuts(),
              (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+Y")),
                                   QKeySequence(QStringLiteral("Ctrl+Shift+Z"))}));

    // Every item has a text with a mnemonic and a tip in each language, and the prompt pane shows the tip.
    for (const QString& language : w.texts().enumerateLanguages()) {
        SCOPED_TRACE(language.toStdString());
        w.applyLanguage(language);
        QSet<QChar> mnemonics;
        for (QAction* a : actions) {
            if (a->isSeparator())
                continue;
            // The key for an item is "MENU_129_" followed by its command id. The label is read
            // from the MENU_129 section and the tip from MENU_129_TIP.
            const QString key = QStringLiteral("MENU_129_%1").arg(controlId(a));
            const QString label = w.texts().languageString(QStringLiteral("MENU_129"), key);
            const QString tip = w.texts().languageString(QStringLiteral("MENU_129_TIP"), key);
            EXPECT_FALSE(label.isEmpty()) << key.toStdString();
            EXPECT_FALSE(tip.isEmpty()) << key.toStdString();
            // The action's text must be exactly what menuItemLabel makes of the stored label.
            EXPECT_EQ(a->text(), menuItemLabel(label));
            // Emitting hovered stands for the pointer resting on the item. The window must then
            // put the item's tip into the status bar's prompt pane.
            emit w.actions().editMenu()->hovered(a);
            EXPECT_EQ(w.statusBarWithProgress().paneText(CStatusBarWithProgress::PromptPane), tip);
            // The mnemonic is the character after the first '&'. It is compared in upper case, so
            // "&copy" and "&Copy" claim the same letter C, and a second claim fails.
            const qsizetype amp = a->text().indexOf(QLatin1Char('&'));
            if (amp >= 0) {
                EXPECT_FALSE(mnemonics.contains(a->text().at(amp + 1).toUpper())) << a->text().toStdString();
                mnemonics.insert(a->text().at(amp + 1).toUpper());
            }
        }
        // At least 15 of the menu's 18 items must carry a mnemonic in every language.
        EXPECT_GE(mnemonics.size(), 15);
    }
}

TEST_F(MainWindowEditTest, ItemsFollowTheUndoStackTheSelectionAndTheClipboard)
{
    CQD17Dlg& w = openReady();
    // The clipboard is emptied so that Paste starts off whatever an earlier test or process left
    // there.
    QGuiApplication::clipboard()->clear();
    // Emitting aboutToShow stands for opening the menu, which brings the enabling up to date
    // before the first checks.
    emit w.actions().editMenu()->aboutToShow();
    const auto on = [this](int id) { return item(id)->isEnabled(); };
    EXPECT_FALSE(on(cmd::Undo));
    EXPECT_FALSE(on(cmd::Redo));
    EXPECT_FALSE(on(cmd::Copy));
    EXPECT_FALSE(on(cmd::Paste));
    EXPECT_FALSE(on(cmd::Cut));
    EXPECT_TRUE(on(cmd::SelectAll));

    ASSERT_TRUE(editor().goTo(0));
    // The event carries key code 0 and only the text "1". The editor acts on the typed text.
    QKeyEvent digit(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("1"));
    QCoreApplication::sendEvent(&editor(), &digit);
    // Typing '1' at the caret replaced the high nibble of the erased byte, so 0xFF became 0x1F.
    // The undo below brings 0xFF back, and the redo restores 0x1F.
    ASSERT_EQ(w.buffer().read(0, 1), QByteArray("\x1F"));
    EXPECT_TRUE(on(cmd::Undo)); // without the menu opening: the keys see the state too
    item(cmd::Undo)->trigger();
    EXPECT_EQ(w.buffer().read(0, 1), QByteArray("\xFF"));
    EXPECT_FALSE(on(cmd::Undo));
    EXPECT_TRUE(on(cmd::Redo));
    item(cmd::Redo)->trigger();
    EXPECT_EQ(w.buffer().read(0, 1), QByteArray("\x1F"));

    item(cmd::SelectAll)->trigger();
    // Select All covers the whole 256-byte 24C02 buffer.
    EXPECT_EQ(editor().selectionLength(), 256u);
    EXPECT_TRUE(on(cmd::Copy));
    EXPECT_FALSE(on(cmd::Cut)); // the buffer's length is fixed
    item(cmd::Copy)->trigger();
    // Paste turns on only once the clipboard reports the copied data, which may come a little
    // later, so the test waits instead of checking once.
    ASSERT_TRUE(test::waitUntil([&] { return on(cmd::Paste); }));
    // Copied bytes travel under the program's own binary MIME type as well.
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(
        QStringLiteral("application/x-kq3857v-binarydata")));

    // Moving the caret drops the selection, which turns Copy off.
    ASSERT_TRUE(editor().goTo(0x10));
    EXPECT_FALSE(on(cmd::Copy));
    // Plain text on the clipboard is read as hex pairs, so "AB CD" pastes the two bytes 0xAB and
    // 0xCD at the caret, 0x10.
    QGuiApplication::clipboard()->setText(QStringLiteral("AB CD"));
    emit w.actions().editMenu()->aboutToShow();
    item(cmd::Paste)->trigger();
    EXPECT_EQ(w.buffer().read(0x10, 2), QByteArray("\xAB\xCD"));
    // Nothing in the copy and paste round trip may raise a question; the message is printed if one
    // does.
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();

    QGuiApplication::clipboard()->clear();
    // Clearing the clipboard must turn Paste off without the menu being opened again.
    EXPECT_TRUE(test::waitUntil([&] { return !on(cmd::Paste); }));
}

/// The keys of the enabled actions and shortcuts that the window itself answers (not those of a
/// widget's own context, such as the editor's context menu).
std::multimap<QString, QString> windowKeys(QWidget& window)
{
    // A multimap is used because one key may map to several owners, and finding such keys is the
    // point. Each key's text maps to the owner's object name and text.
    std::multimap<QString, QString> keys;
    for (QAction* a : window.findChildren<QAction*>()) {
        // Disabled actions and those that answer only inside their own widget cannot take a key
        // from the window, so they are skipped.
        if (!a->isEnabled() || a->shortcutContext() == Qt::WidgetShortcut)
            continue;
        // Every key sequence of an action counts, not only the first, so Redo's Ctrl+Shift+Z is
        // checked as well.
        for (const QKeySequence& k : a->shortcuts())
            keys.emplace(k.toString(), a->objectName() + QLatin1Char(' ') + a->text());
    }
    // QShortcut objects hold keys as well as actions do. They are all recorded under the one label
    // "shortcut".
    for (QShortcut* s : window.findChildren<QShortcut*>()) {
        if (s->isEnabled() && s->context() != Qt::WidgetShortcut)
            keys.emplace(s->key().toString(), QStringLiteral("shortcut"));
    }
    return keys;
}

TEST_F(MainWindowEditTest, NoTwoCommandsHoldOneKeyAndF3MovesToNextDifferenceWhileMarked)
{
    CQD17Dlg& w = openReady();
    // duplicates returns each key that has more than one owner, once per key.
    const auto duplicates = [&] {
        const std::multimap<QString, QString> keys = windowKeys(w);
        QStringList found;
        // upper_bound moves the iterator past every entry of the current key, so each distinct key
        // is visited once.
        for (auto it = keys.begin(); it != keys.end(); it = keys.upper_bound(it->first)) {
            if (keys.count(it->first) > 1)
                found << it->first;
        }
        return found;
    };
    // owner returns the command ids of the enabled window-level actions whose first shortcut is
    // the given key.
    const auto owner = [&](const char* key) {
        QList<int> ids;
        for (QAction* a : w.findChildren<QAction*>()) {
            if (a->isEnabled() && a->shortcut() == QKeySequence(QLatin1String(key)) &&
                a->shortcutContext() != Qt::WidgetShortcut)
                ids << controlId(a);
        }
        return ids;
    };
    EXPECT_EQ(duplicates(), QStringList());
    EXPECT_EQ(owner("F3"), QList<int>{cmd::FindNext});

    // While differences are marked, F3 and Shift+F3 belong to the difference commands, and no key
    // may be held twice.
    w.actions().setDifferencesMarked(true);
    EXPECT_EQ(duplicates(), QStringList());
    EXPECT_EQ(owner("F3"), QList<int>{cmd::NextDifference});
    EXPECT_EQ(owner("Shift+F3"), QList<int>{cmd::PreviousDifference});
    EXPECT_TRUE(item(cmd::FindNext)->isEnabled()); // still in the menu, without the key

    // Clearing the mark must give F3 back to Find Next.
    w.actions().setDifferencesMarked(false);
    EXPECT_EQ(duplicates(), QStringList());
    EXPECT_EQ(owner("F3"), QList<int>{cmd::FindNext});
}

TEST_F(MainWindowEditTest, KeysReachTheEditorFromAnywhereButALineEdit)
{
    CQD17Dlg& w = openReady();
    // The window must be active, or Ctrl+A would not reach its shortcuts.
    activate();
    // From a control of the device column: the window's Select All.
    QWidget* column = w.findChild<QScrollArea*>(QStringLiteral("deviceColumn"));
    ASSERT_NE(column, nullptr);
    column->setFocus();
    // The key goes to whichever widget holds the focus inside the device column. The window's
    // Select All must still reach the editor.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor().selectionLength(), 256u);

    // A line edit keeps its own Select All and Copy.
    ASSERT_TRUE(editor().goTo(0));
    QGuiApplication::clipboard()->clear();
    // A line edit is added under the central widget to stand for any text field in the window. It
    // is deleted once its checks are done.
    auto* edit = new QLineEdit(QStringLiteral("hello"), w.centralWidget());
    edit->show();
    edit->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("hello"));
    // The editor's selection stays empty. The caret move before this cleared the earlier Select
    // All, so the line edit took Ctrl+A.
    EXPECT_EQ(editor().selectionLength(), 0u);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C copies the line edit's text, not the editor's bytes.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    delete edit;

    // In the editor the keys are the editor's own.
    editor().setFocus();
    QTest::keyClick(&editor(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor().selectionLength(), 256u);
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();
}

// ---- closing over unsaved changes ----------------------------------------------------------------

TEST_F(MainWindowEditTest, ClosingOverUnsavedChangesAsksSaveDiscardOrCancel)
{
    // The exact question the window must ask when there are unsaved changes.
    const QString unsaved =
        QStringLiteral("The buffer holds changes that have not been saved.\nSave them before closing?");
    struct Case
    {
        const char* how;
        std::function<void(CQD17Dlg&)> close;
    };
    // The three ways of closing a window: its close box, the Exit command, and the Escape
    // shortcut.
    const Case ways[] = {
        {"close box", [](CQD17Dlg& w) { w.close(); }},
        {"Exit", [](CQD17Dlg& w) { w.runCommand(cmd::Exit); }},
        {"Escape",
         [](CQD17Dlg& w) {
             // Escape is pressed by emitting the activated signal of each window shortcut bound to
             // that key.
             for (QShortcut* s : w.findChildren<QShortcut*>()) {
                 if (s->key() == QKeySequence(Qt::Key_Escape))
                     emit s->activated();
             }
         }},
    };
    for (const Case& way : ways) {
        SCOPED_TRACE(way.how);
        // Each way starts from a fresh window. openReady replaces and destroys any window from the
        // previous round.
        CQD17Dlg& w = openReady();
        asked.clear();
        answer = QMessageBox::Cancel;
        way.close(w); // nothing changed yet: no question
        EXPECT_TRUE(asked.isEmpty());
        // The window may close later than the call returns, so the test waits for it to hide.
        ASSERT_TRUE(test::waitUntil([&] { return !w.isVisible(); }));

        CQD17Dlg& again = openReady();
        // One written byte makes the buffer hold unsaved changes.
        ASSERT_EQ(again.buffer().write(0, QByteArray("\x12")), BufferError::None);
        way.close(again);
        EXPECT_EQ(asked, QStringList{unsaved});
        // The question offers Save, Discard and Cancel, and the asker answers Cancel.
        EXPECT_EQ(askedButtons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        // Pending events are processed so that a close queued by the answer would have run before
        // the window is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(again.isVisible()); // Cancel keeps the window and the changes

        answer = QMessageBox::Discard;
        way.close(again);
        // The second question is the Discard one, after the Cancel one, and the window then
        // closes.
        EXPECT_EQ(asked.size(), 2);
        EXPECT_TRUE(test::waitUntil([&] { return !again.isVisible(); }));
        asked.clear();
    }
}

TEST_F(MainWindowEditTest, SaveOnClosingClosesOnlyOnceTheFileIsWritten)
{
    CQD17Dlg& w = openReady();
    ASSERT_EQ(w.buffer().write(0, QByteArray("\x12\x34")), BufferError::None);
    QString chosen;
    int chooserCalls = 0;
    // The file chooser returns `chosen`. An empty string at the start stands for the user
    // cancelling it.
    w.fileCommands().setFileChooser([&](QWidget*, CXFileDialog::Mode, const QStringList&, const QString&) {
        ++chooserCalls;
        return chosen;
    });
    QStringList messages;
    // Error messages from the file commands are collected instead of being shown.
    w.fileCommands().setMessageBox(
        [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { messages << text; });
    // Every close question is answered Save.
    answer = QMessageBox::Save;

    w.close(); // the chooser cancelled: still open, changes kept
    EXPECT_EQ(chooserCalls, 1);
    // The short wait gives a close that would follow the cancelled chooser time to happen.
    QTest::qWait(50);
    EXPECT_TRUE(w.isVisible());

    // The folder does not exist, so writing the file fails.
    chosen = dir.path() + QLatin1String("/no-such-folder/out.bin"); // the save fails: still open
    w.close();
    // The save runs in the background, so the test waits until the file commands are idle before
    // checking its result.
    ASSERT_TRUE(test::waitUntil([&] { return !w.fileCommands().isBusy(); }));
    QTest::qWait(50);
    // The failed save reports one message, and the window stays open with its edits still unsaved.
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.fileCommands().hasUnsavedEdits());

    chosen = dir.path() + QLatin1String("/out.bin");
    w.close();
    ASSERT_TRUE(test::waitUntil([&] { return !w.isVisible(); }));
    QFile saved(chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The whole 256-byte buffer is written, and it begins with the two edited bytes.
    EXPECT_EQ(saved.size(), 256);
    EXPECT_EQ(saved.read(2), QByteArray("\x12\x34"));
    // Each of the three closes asked once.
    EXPECT_EQ(asked.size(), 3);
}

// Save chosen while a file command still runs is refused: no later save may close the window.
TEST_F(MainWindowEditTest, ARefusedSaveOnClosingLeavesNoCloseWaiting)
{
    CQD17Dlg& w = openReady();
    ASSERT_EQ(w.buffer().write(0, QByteArray("\x12")), BufferError::None);
    answer = QMessageBox::Save;
    QString chosen;
    bool closedDuringChooser = false;
    // When the Open chooser comes up, the chooser itself closes the window. Answering Save then
    // meets a busy file command, so that save is refused.
    w.fileCommands().setFileChooser(
        [&](QWidget*, CXFileDialog::Mode mode, const QStringList&, const QString&) {
            if (mode == CXFileDialog::Open) {
                w.close(); // the Open chooser is up: the save closing asks for is refused
                closedDuringChooser = true;
                return QString();
            }
            return chosen;
        });
    // Open runs the chooser, which triggers the close while Open is still in progress.
    w.runCommand(cmd::Open);
    ASSERT_TRUE(closedDuringChooser);
    // The close asked its question once, and the window stayed open.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(w.isVisible());

    // A Save started later from the menu must not complete the refused close.
    chosen = dir.path() + QLatin1String("/later.bin"); // File > Save, later: the window stays
    w.runCommand(cmd::Save);
    // The test waits for the file to appear and for the file commands to become idle before
    // checking the window.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(chosen) && !w.fileCommands().isBusy(); }));
    QTest::qWait(50);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowEditTest, ClosingDoesNotAskWhenTheOptionSaysSo)
{
    // With DontAskDiscardEdits set, closing drops unsaved edits without a question.
    CQD17Dlg& w = openReady("[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\nDontAskDiscardEdits=1\n");
    ASSERT_EQ(w.buffer().write(0, QByteArray("\x12")), BufferError::None);
    ASSERT_TRUE(w.fileCommands().hasUnsavedEdits());
    w.close();
    EXPECT_TRUE(asked.isEmpty());
    // The window hides by the time close returns.
    EXPECT_FALSE(w.isVisible());
}

// ---- small and scaled screens ---------------------------------------------------------------------

TEST_F(MainWindowEditTest, TheWindowFitsAnEightHundredBySixHundredScreen)
{
    CQD17Dlg& w = openReady("[Setting]\nRecent=SPI FLASH|Winbond|W25Q128JV\n"); // the panel's tallest page
    // The layout itself allows a window that fits 800 x 600 below a title bar, and the window
    // opens inside the screen's available area (the offscreen screen is 800 x 600).
    const int titleBar = 40;
    EXPECT_LE(w.minimumSizeHint().width(), 800);
    EXPECT_LE(w.minimumSizeHint().height(), 600 - titleBar);
    EXPECT_LE(w.minimumHeight(), 600 - titleBar);
    const QRect available = w.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(w.geometry()))
        << w.x() << ',' << w.y() << ' ' << w.width() << 'x' << w.height();

    // At the smallest size the status bar is still inside the window and the device column scrolls.
    w.resize(w.minimumSize());
    ASSERT_TRUE(test::waitUntil([&] { return w.size() == w.minimumSize(); }));
    QCoreApplication::processEvents();
    // The status bar must end within the window's height.
    EXPECT_LE(w.statusBarWithProgress().geometry().bottom(), w.height());
    EXPECT_TRUE(w.statusBarWithProgress().isVisible());
    auto* column = w.findChild<QScrollArea*>(QStringLiteral("deviceColumn"));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->widget(), &w.panel());
    // A scroll range above zero means the panel is taller than the column's view, so the column
    // scrolls.
    EXPECT_GT(column->verticalScrollBar()->maximum(), 0);
    // The view is at least as wide as the panel, so a vertical scroll bar takes its own room
    // instead of covering the panel.
    EXPECT_GE(column->viewport()->width(), w.panel().width()); // the scroll bar does not cover the panel
}

TEST_F(MainWindowEditTest, TheValueInspectorFollowsItsMenuItemAndIsRemembered)
{
    // The offscreen screen is 800 pixels wide: too narrow to give the inspector room by default.
    CQD17Dlg& w = openReady();
    // The Value Inspector item is a checkable action. Its check mark and the inspector's
    // visibility must always agree.
    QAction* toggle = item(cmd::ValueInspector);
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_FALSE(w.valueInspector().isVisible());
    EXPECT_FALSE(toggle->isChecked());

    toggle->trigger();
    EXPECT_TRUE(w.valueInspector().isVisible());
    EXPECT_TRUE(toggle->isChecked());
    // Triggering the item writes ValueInspector=1 into the [Edit] section of Setting.ini at once,
    // without waiting for the window to close.
    EXPECT_EQ(SettingsStore(dir.path() + QLatin1String("/Setting.ini"))
                  .read(QStringLiteral("Edit"), QStringLiteral("ValueInspector"), QString()),
              QStringLiteral("1"));
    // It shows the caret's bytes beside the editor.
    EXPECT_GT(w.valueInspector().geometry().left(), editor().geometry().right());

    // The next start remembers it.
    window.reset();
    CQD17Dlg& again = openReady("[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\n[Edit]\nValueInspector=1\n");
    EXPECT_TRUE(again.valueInspector().isVisible());
    EXPECT_TRUE(item(cmd::ValueInspector)->isChecked());
    // Unchecking the item hides the inspector again.
    item(cmd::ValueInspector)->trigger();
    EXPECT_FALSE(again.valueInspector().isVisible());
}

// ---- texts ------------------------------------------------------------------------------------------

/// Every item of menu: its accessible name carries neither a tab nor '&', and the key it shows is
/// its shortcut.
void expectPlainAccessibleNames(QMenu* menu, QStringList* seen)
{
    // The menu's accessible interface has one child for each item.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(face, nullptr);
    for (int i = 0; i < face->childCount(); ++i) {
        QAccessibleInterface* child = face->child(i);
        // Missing children and separators have no name to check.
        if (!child || child->role() == QAccessible::Separator)
            continue;
        const QString name = child->text(QAccessible::Name);
        EXPECT_FALSE(name.contains(QLatin1Char('\t'))) << name.toStdString();
        EXPECT_FALSE(name.contains(QLatin1Char('&'))) << name.toStdString();
        *seen << name;
    }
    // Action texts themselves must carry no tab either. Submenus are checked the same way, and
    // their names go into the same list.
    for (QAction* a : menu->actions()) {
        EXPECT_FALSE(a->text().contains(QLatin1Char('\t'))) << a->text().toStdString();
        if (a->menu())
            expectPlainAccessibleNames(a->menu(), seen);
    }
}

TEST_F(MainWindowEditTest, MenuItemsShowTheirKeysAsShortcutsNotInTheirNames)
{
    CQD17Dlg& w = openReady();
    // A simulated session has a Simulator menu, so it is covered by the walk below.
    ASSERT_NE(w.simulatorMenu(), nullptr);
    for (const QString& language : w.texts().enumerateLanguages()) {
        SCOPED_TRACE(language.toStdString());
        w.applyLanguage(language);
        QStringList seen;
        // Every top-level menu of the menu bar is walked, together with the editor's context menu.
        for (QAction* top : w.menuBar()->actions())
            expectPlainAccessibleNames(top->menu(), &seen);
        expectPlainAccessibleNames(w.hexEditor().contextMenu(), &seen);
        // More than 50 names in all shows that the walk reached the menus' items.
        EXPECT_GT(seen.size(), 50);
        for (QAction* a : w.hexEditor().contextMenu()->actions()) {
            // In the editor's context menu, Copy shows Ctrl+C as its shortcut instead of in its
            // text.
            if (controlId(a) == CHexEditCtrl::IdCopy) {
                EXPECT_EQ(a->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
            }
        }
        EXPECT_EQ(item(cmd::Contents)->shortcut(), QKeySequence(Qt::Key_F1));
    }
    w.applyLanguage(QStringLiteral("English"));
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(w.actions().editMenu());
    QStringList names;
    for (int i = 0; i < edit->childCount(); ++i)
        names << edit->child(i)->text(QAccessible::Name);
    // In English, Copy's accessible name shows its letter in brackets, as "Copy(C)", and carries
    // no '&'.
    EXPECT_TRUE(names.contains(QStringLiteral("Copy(C)"))) << names.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Next Difference")))
        << names.join(QLatin1Char('|')).toStdString();
}

TEST_F(MainWindowEditTest, ThePinoutPictureIsDescribedInWords)
{
    QTemporaryDir langDir;
    // The language texts live in a temporary folder, and the built-in languages are installed
    // there.
    CMultiLanguage texts(langDir.path());
    texts.installBuiltInLanguages();
    ASSERT_TRUE(texts.selectLanguage(QStringLiteral("English"), false));
    // A 93C46 record of the 93 EEPROM type is enough for the dialog to draw its 8 pins.
    ChipRecord chip;
    chip.typeName = QStringLiteral("93 EEPROM");
    chip.manufacturer = QStringLiteral("Microchip");
    chip.chipName = QStringLiteral("93C46");

    // The picture's accessible name names the chip and its package. The description lists every
    // pin by number and signal.
    CPinoutDlg dialog(&chip, texts);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(dialog.pinoutView());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Pinout of Microchip 93C46, 8-pin package"));
    EXPECT_EQ(
        face->text(QAccessible::Description),
        QStringLiteral("Pin 1 CS (active low), pin 2 SK, pin 3 DI, pin 4 DO, pin 5 GND, pin 6 ORG, pin 7 DC, "
                       "pin 8 VCC"));

    // With no chip, the name says that no chip is selected.
    CPinoutDlg empty(nullptr, texts);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(empty.pinoutView())->text(QAccessible::Name),
              QStringLiteral("Pinout of an 8-pin package, no chip selected"));

    // After the language switch, the same accessible interface must return the new texts once the
    // dialog applies the language.
    ASSERT_TRUE(texts.selectLanguage(QStringLiteral("简体中文"), false));
    dialog.applyLanguage();
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Microchip 93C46 的引脚图，8 脚封装"));
    // Only the first two pins are checked in Chinese.
    EXPECT_TRUE(
        face->text(QAccessible::Description).startsWith(QStringLiteral("引脚 1 CS（低电平有效）, 引脚 2 SK")))
        << face->text(QAccessible::Description).toStdString();
}

TEST_F(MainWindowEditTest, TheSimulatedMarkerAndTheVersionWordAreTranslated)
{
    CQD17Dlg& w = openReady();
    struct Case
    {
        const char* language;
        const char* marker;
        const char* version;
    };
    // Each row gives the title's marker for a simulated session and the word placed before the
    // version in the About box.
    const Case cases[] = {
        {"English", " [simulated]", "KQ3857V Version "},
        {"简体中文", " [模拟]", "KQ3857V 版本 "},
        {"繁體中文", " [模擬]", "KQ3857V 版本 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        w.applyLanguage(QString::fromUtf8(c.language));
        // The session is simulated, so the title is the base title followed by the translated
        // marker.
        EXPECT_EQ(w.windowTitle(), w.baseTitle() + QString::fromUtf8(c.marker));
        // A new About box is built for each language, so it takes the texts in force at that
        // moment.
        AboutDialog about(w.texts(), &w);
        EXPECT_EQ(about.versionLabel()->text(), QString::fromUtf8(c.version) + AboutDialog::programVersion());
    }
}

} // namespace
} // namespace kq
