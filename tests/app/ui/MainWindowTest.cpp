// The main window on the simulated programmer: start-up order, toolbar rules per chip family,
// enabling around an operation, Stop and closing while busy, the language switch, Detect, damaged
// files and bad options; the hex editor, File > Open and Save, and the Simulator menu wired in.

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/ui/CQD17Dlg.h"
#include "app/ui/CStatusBarWithProgress.h"
#include "app/ui/CommandIds.h"
#include "app/ui/MainActions.h"
#include "app/ui/SimulatorMenu.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "catalogue/ui/CChipChoiceDlg.h"
#include "catalogue/ui/CChipSelectDlg.h"
#include "catalogue/ui/ChipListModel.h"
#include "catalogue/ui/CPinoutDlg.h"
#include "encoder/EncoderImage.h"
#include "encoder/ui/CHopDlg.h"
#include "files/ui/FileCommands.h"
#include "settings/AppPaths.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "settings/ui/COptionDlg.h"
#include "settings/ui/COptionOperationPage.h"
#include "settings/ui/CTabCtrlSheet.h"
#include "settings/ui/InterfaceTranslation.h"
#include "sim/SimulatedProgrammer.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"
#include "update/ui/CUpdateDlg.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QTemporaryDir>
#include <QThread>
#include <QRadioButton>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kq {
namespace {

// Polls `done` until it holds or `timeoutMs` passes, and returns whether it held. Each round pumps
// events for up to 20 ms and then sleeps 2 ms, so queued signals, timers and worker results reach
// the window between checks. If `done` already holds on the first call, it returns true without
// pumping any events. The timeout is checked only after a failed check, so the wait can run
// slightly past `timeoutMs`. The default of 15000 ms gives simulated operations room to finish.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Copies the encoder image into a QByteArray so it can be compared byte for byte with buffer and
// simulator memory reads. The size is narrowed to int, which QByteArray needs.
QByteArray imageBytes(const EncoderImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
}

// Holds a chip in the "type|maker|name" form that the Recent key of Setting.ini takes. The same
// three parts are what `selectChip` takes separately.
const QString kSpiFlash = QStringLiteral("SPI FLASH|Winbond|W25Q128JV");

/// Closes the message boxes that widgets outside the window's asker open, noting their texts.
class ModalCloser
{
public:
    // Polls every 20 ms for an active modal QMessageBox, stores its text and closes it with Ok.
    // This lets tests run through message boxes that the window's asker never sees. The timer is a
    // member, so polling stops when the closer goes out of scope at the end of a test.
    ModalCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(20);
    }
    // Holds the texts of the boxes closed so far, in the order they appeared. Tests expect this
    // list to be empty when no message should have been shown.
    QStringList texts;

private:
    QTimer m_timer;
};

class MainWindowTest : public ::testing::Test
{
protected:
    // Destroys the window before resetting the config folder, so the window is gone while its
    // folder is still set. The next test then starts with no folder left over.
    void TearDown() override
    {
        window.reset();
        setConfigFolder(QString());
    }

    void writeSettings(const QByteArray& text)
    {
        // Writes Setting.ini into the test's own temporary config folder. The file must be written
        // before `open`, because the window reads it as it starts.
        test::writeFile(dir.path() + QLatin1String("/Setting.ini"), text);
    }

    // Builds options for a window on the simulated programmer. The window reads its settings from
    // the temporary folder and its catalogue from the built `device.dat`. `speed` goes to
    // `simSpeed` unchanged. The busy tests pass 1, and the others leave it at 0.
    WindowOptions simulated(double speed = 0)
    {
        WindowOptions options;
        options.session.simulate = true;
        options.session.simSpeed = speed;
        options.configFolder = dir.path();
        options.cataloguePath = test::binDir() + QLatin1String("/device.dat");
        return options;
    }

    /// Builds the window with the asker answering `answer` and noting each question.
    CQD17Dlg& open(const WindowOptions& options)
    {
        // Installs the asker right after construction, before any event is processed, because the
        // window's start-up runs deferred and may already ask a question. The lambda reads
        // `answer` each time it is called, so a test can change the reply between two questions.
        window = std::make_unique<CQD17Dlg>(options);
        window->setAsker([this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                QMessageBox::StandardButtons) {
            asked << text;
            return answer;
        });
        return *window;
    }

    CQD17Dlg& openReady(const WindowOptions& options)
    {
        // Uses EXPECT rather than ASSERT, so a window that never gets ready fails the test and
        // still returns the reference. Later checks then report what they find.
        CQD17Dlg& w = open(options);
        EXPECT_TRUE(waitFor([&] { return w.isReady(); }));
        return w;
    }

    bool waitConnected()
    {
        // Treats the programmer as connected once the engine says so. The result-pane text can
        // change later than that.
        return waitFor([this] { return window->session().engine().connected(); });
    }

    // Looks actions up by command id, so tests reach menu items and toolbar buttons alike.
    QAction* tool(int id) const { return window->actions().action(id); }
    // Reads one pane of the status bar by its index constant.
    QString pane(int n) const { return window->statusBarWithProgress().paneText(n); }

    // Gives each test its own temporary config folder. It is declared before `window`, so it
    // outlives the window.
    QTemporaryDir dir;
    std::unique_ptr<CQD17Dlg> window;
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
};

// Checks the start-up order: the window stays hidden and its catalogue empty until the deferred
// load runs. The Recent chip is applied while the window is still hidden. Only after that is the
// window shown.
TEST_F(MainWindowTest, StaysHiddenUntilTheCatalogueIsLoadedAndTheRecentChipSelected)
{
    writeSettings("[Setting]\nRecent=" + kSpiFlash.toUtf8() + "\n");
    CQD17Dlg& w = open(simulated());
    // Records the window's visibility each time a chip is applied. A single true here would mean
    // the window was shown before its chip.
    QList<bool> visibleWhenApplied;
    QObject::connect(&w.panel(), &DeviceSelectionPanel::chipApplied, &w,
                     [&] { visibleWhenApplied << w.isVisible(); });
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.catalogue().count(), 0u);

    ASSERT_TRUE(waitFor([&] { return w.isReady(); }));
    EXPECT_TRUE(w.isVisible());
    ASSERT_FALSE(visibleWhenApplied.isEmpty());
    EXPECT_FALSE(visibleWhenApplied.contains(true));
    ASSERT_NE(w.panel().currentChip(), nullptr);
    EXPECT_EQ(w.panel().currentChip()->chipName, QStringLiteral("W25Q128JV"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KQ3857V High-Speed Programmer [simulated]"));
    // 16u << 20 is 16 MiB, the size the buffer takes for this flash chip.
    EXPECT_EQ(w.buffer().size(), 16u << 20);
    // The checksum is the byte sum shown as eight hex digits. For a buffer erased to FF, 16 MiB ×
    // 0xFF = 0x1000000 × 0xFF = 0xFF000000.
    EXPECT_EQ(pane(CStatusBarWithProgress::ChecksumPane), QStringLiteral("Checksum: FF000000H"));
    EXPECT_EQ(pane(CStatusBarWithProgress::PromptPane), QStringLiteral("Ready.."));
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();

    // Connecting finishes later than readiness. The result pane shows its text only once the
    // connection is up.
    ASSERT_TRUE(waitConnected());
    EXPECT_TRUE(waitFor(
        [&] { return pane(CStatusBarWithProgress::ResultPane) == QLatin1String("Device is connected!"); }));
    EXPECT_TRUE(w.actions().deviceConnected());
}

TEST_F(MainWindowTest, MenusAndToolbarCarryTheirNumbersInOrder)
{
    CQD17Dlg& w = openReady(simulated());
    QStringList menus;
    // Collects the titles of the dropdown menus in the order the actions object keeps them.
    for (QMenu* m : w.actions().menus())
        menus << m->title();
    EXPECT_EQ(menus, (QStringList{"File(&F)", "Edit(&E)", "Operation(&O)", "Setting(&S)", "Language(&L)",
                                  "Help(&H)"}));
    const QList<QAction*> bar = w.menuBar()->actions();
    // The language menu must sit fifth on the menu bar, and Help must come last.
    EXPECT_EQ(bar.indexOf(w.actions().languageMenu()->menuAction()), 4);
    EXPECT_EQ(bar.last(), w.actions().helpMenu()->menuAction());

    // Maps each action to its control id, with 0 for a separator. The expected lists therefore pin
    // down the order and the separator positions as well as the ids.
    auto ids = [](const QList<QAction*>& actions) {
        QList<int> list;
        for (QAction* a : actions)
            list << (a->isSeparator() ? 0 : controlId(a));
        return list;
    };
    const QList<QMenu*> drop = w.actions().menus();
    EXPECT_EQ(ids(drop[0]->actions()), (QList<int>{57601, 57603, 0, 32840, 32841, 32842, 32843, 0, 32811}));
    EXPECT_EQ(ids(drop[1]->actions()),
              (QList<int>{57643, 57644, 0,     57635, 57634, 57637, 57642, 32832, 0, 57636, 32830,
                          32831, 57641, 32819, 0,     32810, 32797, 32827, 32833, 0, 32825, 32826}));
    EXPECT_EQ(ids(drop[2]->actions()), (QList<int>{32804, 0, 32805, 32806, 32807, 32808, 32822, 32823, 32824,
                                                   0, 32818, 0, 32844, 32845}));
    EXPECT_EQ(ids(drop[3]->actions()), (QList<int>{32800, 32821, 32834}));
    EXPECT_EQ(ids(drop[5]->actions()), (QList<int>{32813, 32772, 32802, 32773}));
    EXPECT_EQ(ids(w.actions().toolBar()->actions()),
              (QList<int>{32774, 32775, 0, 32776, 32777, 0, 32783, 32784, 32785, 32786, 32787, 0, 32803,
                          32793, 32788, 0, 32820}));
    // Index 4 is the language menu. Its first item is checked, because no language is set in a
    // fresh config folder.
    EXPECT_EQ(ids(drop[4]->actions()), (QList<int>{60000, 60001, 60002}));
    EXPECT_TRUE(drop[4]->actions()[0]->isChecked());
    // Stop stays disabled while nothing is running.
    EXPECT_FALSE(tool(cmd::ToolStop)->isEnabled());
}

TEST_F(MainWindowTest, ToolbarRulesFollowTheChipFamily)
{
    // Each case gives the expected enabled state of the toolbar's Erase, Read and Verify buttons
    // after that chip is selected.
    struct Case
    {
        const char* type;
        const char* maker;
        const char* name;
        bool erase, read, verify;
    };
    const Case cases[] = {
        {"SPI FLASH", "Winbond", "W25Q128JV", true, true, true},
        {"HOPPING CODE", "Microchip", "HCS301", false, false, false},
        {"24 EEPROM", "Atmel", "AT24C02", false, true, true},
    };
    CQD17Dlg& w = openReady(simulated());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(
            w.panel().selectChip(QLatin1String(c.type), QLatin1String(c.maker), QLatin1String(c.name)));
        EXPECT_EQ(tool(cmd::ToolErase)->isEnabled(), c.erase);
        EXPECT_EQ(tool(cmd::ToolRead)->isEnabled(), c.read);
        EXPECT_EQ(tool(cmd::ToolVerify)->isEnabled(), c.verify);
        // Only the toolbar buttons follow the chip family. The Erase, Read and Verify menu items
        // and the other listed tools stay enabled for every case, the hopping-code chip included.
        for (int id : {cmd::ToolAuto, cmd::ToolWrite, cmd::ToolOpen, cmd::ToolDevice, cmd::Erase, cmd::Read,
                       cmd::Verify})
            EXPECT_TRUE(tool(id)->isEnabled()) << id;
    }
}

// Starts an erase that never ends by itself. While it runs, only Stop stays usable. Stop then ends
// it without a question and puts the window back as it was.
TEST_F(MainWindowTest, EverythingIsOffDuringAnOperationAndStopEndsIt)
{
    writeSettings("[Setting]\nRecent=" + kSpiFlash.toUtf8() + "\n");
    // Speed 1 is what the busy tests use together with the `busy-forever` fault.
    WindowOptions options = simulated(1);
    options.session.simFaults = QStringList{QStringLiteral("busy-forever")}; // the erase never ends by itself
    CQD17Dlg& w = openReady(options);
    ASSERT_TRUE(waitConnected());

    w.runCommand(cmd::ToolErase);
    // `busy()` must already be true right after `runCommand` returns, before any events run.
    ASSERT_TRUE(w.busy());
    for (QMenu* m : w.actions().menus())
        EXPECT_FALSE(m->menuAction()->isEnabled()) << m->title().toStdString();
    for (QAction* a : w.actions().toolBar()->actions()) {
        if (!a->isSeparator()) {
            EXPECT_EQ(a->isEnabled(), controlId(a) == cmd::ToolStop) << controlId(a);
        }
    }
    // Every combo box in the selection panel is disabled, so the chip cannot change during the
    // operation.
    for (QComboBox* combo : w.panel().findChildren<QComboBox*>())
        EXPECT_FALSE(combo->isEnabled());
    EXPECT_FALSE(w.editorArea()->isEnabled());
    EXPECT_TRUE(w.hexEditor().isReadOnly());
    EXPECT_TRUE(
        waitFor([&] { return pane(CStatusBarWithProgress::ResultPane) == QLatin1String("Erasing.."); }));

    w.runCommand(cmd::ToolStop); // the button asks nothing
    ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(w.isVisible());
    for (QMenu* m : w.actions().menus())
        EXPECT_TRUE(m->menuAction()->isEnabled());
    EXPECT_TRUE(tool(cmd::ToolErase)->isEnabled());
    EXPECT_FALSE(tool(cmd::ToolStop)->isEnabled());
    EXPECT_TRUE(w.editorArea()->isEnabled());
    EXPECT_FALSE(w.hexEditor().isReadOnly());
    // Bit 0x08 of the last status code is clear, so a stopped operation does not count as a
    // success.
    EXPECT_EQ(w.session().engine().lastStatusCode() & 0x08, 0u); // not a success
    EXPECT_FALSE(w.statusBarWithProgress().progressShown());
}

TEST_F(MainWindowTest, AFinishedOperationShowsItsTextWithTheElapsedTime)
{
    // `Sound=0` keeps the simulated read silent when it finishes.
    writeSettings("[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\nSound=0\n");
    CQD17Dlg& w = openReady(simulated());
    ASSERT_TRUE(waitConnected());
    w.runCommand(cmd::Read);
    ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    // Only the start of the text is fixed, because the elapsed time differs from run to run.
    EXPECT_TRUE(pane(CStatusBarWithProgress::ResultPane)
                    .startsWith(QLatin1String("Read successful! [Elapsed Time: ")))
        << pane(CStatusBarWithProgress::ResultPane).toStdString();
    EXPECT_TRUE(tool(cmd::ToolRead)->isEnabled());
}

// Closing while busy asks first. No keeps both the operation and the window. Yes cancels the
// operation and closes the window only after the worker has ended.
TEST_F(MainWindowTest, EscapeAndCloseAskBeforeStoppingAnOperation)
{
    writeSettings("[Setting]\nRecent=" + kSpiFlash.toUtf8() + "\n");
    WindowOptions options = simulated(1);
    options.session.simFaults = QStringList{QStringLiteral("busy-forever")};
    CQD17Dlg& w = openReady(options);
    ASSERT_TRUE(waitConnected());
    w.runCommand(cmd::ToolErase);
    ASSERT_TRUE(w.busy());

    answer = QMessageBox::No; // refused: nothing stops, nothing closes
    w.close();
    EXPECT_EQ(asked, QStringList{QStringLiteral("An operation is running. Stop it and close the program?")});
    // Processing events here lets any queued close or stop run, so the checks below see the final
    // state after the refusal.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.busy());

    asked.clear();
    answer = QMessageBox::Yes; // asked, cancelled, and closed once the worker has ended
    w.close();
    EXPECT_EQ(asked.size(), 1);
    // Right after Yes, the window is still visible. It hides only once the cancelled worker has
    // ended, which the next wait observes.
    EXPECT_TRUE(w.isVisible()); // not before the worker has ended
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
    EXPECT_FALSE(w.busy());
}

TEST_F(MainWindowTest, EscapeWhileBusyStopsButStaysOpen)
{
    writeSettings("[Setting]\nRecent=" + kSpiFlash.toUtf8() + "\n");
    WindowOptions options = simulated(1);
    options.session.simFaults = QStringList{QStringLiteral("busy-forever")};
    CQD17Dlg& w = openReady(options);
    ASSERT_TRUE(waitConnected());
    w.runCommand(cmd::ToolErase);
    ASSERT_TRUE(w.busy());
    // Offscreen windows are not active, so the key is delivered as its shortcut.
    bool pressed = false;
    // Emits `activated` on every shortcut bound to Escape. `pressed` makes sure at least one such
    // shortcut exists.
    for (QShortcut* s : w.findChildren<QShortcut*>()) {
        if (s->key() == QKeySequence(Qt::Key_Escape)) {
            emit s->activated();
            pressed = true;
        }
    }
    ASSERT_TRUE(pressed);
    // The Escape question differs from the close question: it offers only to stop, and the window
    // stays open afterwards.
    EXPECT_EQ(asked, QStringList{QStringLiteral("An operation is running. Stop it?")});
    ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, LanguageSwitchesLiveAndIsRemembered)
{
    CQD17Dlg& w = openReady(simulated());
    // A second language object in its own folder supplies the expected texts from the built-in
    // language files. The checks then compare against those files rather than against copies in
    // the test.
    QTemporaryDir otherDir;
    CMultiLanguage chinese(otherDir.path());
    chinese.installBuiltInLanguages();
    ASSERT_TRUE(chinese.selectLanguage(QStringLiteral("简体中文"), false));
    // The empty check guards against a missing key. Without it, the title comparison below would
    // pass trivially on two empty strings.
    const QString title = chinese.languageString(QStringLiteral("IDD_102"), QStringLiteral("IDD_102_Title"));
    ASSERT_FALSE(title.isEmpty());

    w.applyLanguage(QStringLiteral("简体中文"));
    EXPECT_EQ(w.windowTitle(), title + QStringLiteral(" [模拟]"));
    EXPECT_EQ(w.menuBar()->actions()[0]->text(),
              chinese.languageString(QStringLiteral("MENU_129"), QStringLiteral("MENU_129_0")));
    EXPECT_EQ(tool(cmd::Erase)->text(),
              chinese.languageString(QStringLiteral("MENU_129"), QStringLiteral("MENU_129_32805")));
    EXPECT_EQ(tool(cmd::ToolErase)->text(),
              chinese.languageString(QStringLiteral("TOOLBAR_130"), QStringLiteral("TOOLBAR_130_32784")));
    // The texts for Stop, Edit Options, Copy and the Simulator menu are compared with literals,
    // because these checks do not read them from the language file.
    EXPECT_EQ(tool(cmd::ToolStop)->text(), QStringLiteral("停止"));
    EXPECT_EQ(tool(cmd::EditOptions)->text(), QStringLiteral("编辑选项(&E)"));
    QList<QString> contextTexts;
    for (QAction* a : w.hexEditor().contextMenu()->actions()) {
        if (controlId(a) == CHexEditCtrl::IdCopy)
            contextTexts << a->text();
    }
    // Only the Copy item of the editor's context menu is collected, so the check sees exactly one
    // translated text.
    EXPECT_EQ(contextTexts, QList<QString>{QStringLiteral("复制(&C)")}); // the key is the item's shortcut
    ASSERT_NE(w.simulatorMenu(), nullptr);
    EXPECT_EQ(w.simulatorMenu()->title(), QStringLiteral("模拟器(&M)"));
    EXPECT_EQ(pane(CStatusBarWithProgress::PromptPane),
              chinese.languageString(QStringLiteral("SPECIAL_STRING"), QStringLiteral("IDS_IDLEMESSAGE")));
    EXPECT_TRUE(pane(CStatusBarWithProgress::ChecksumPane)
                    .startsWith(chinese.languageString(QStringLiteral("SPECIAL_STRING"),
                                                       QStringLiteral("IDS_CHECKSUM"))));
    // The switch moves the check mark to the second language item. It also writes the language to
    // the Language key of Setting.ini, so the choice is remembered for the next start.
    EXPECT_TRUE(w.actions().languageMenu()->actions()[1]->isChecked());
    EXPECT_FALSE(w.actions().languageMenu()->actions()[0]->isChecked());
    EXPECT_EQ(SettingsStore(dir.path() + QLatin1String("/Setting.ini"))
                  .read(QStringLiteral("Setting"), QStringLiteral("Language")),
              QStringLiteral("简体中文"));

    // Triggering the first language item brings the English texts back. This covers the menu path
    // and not only `applyLanguage`.
    w.actions().languageMenu()->actions()[0]->trigger(); // back through the menu
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KQ3857V High-Speed Programmer [simulated]"));
    EXPECT_EQ(w.menuBar()->actions()[0]->text(), QStringLiteral("File(&F)"));
    EXPECT_EQ(tool(cmd::ToolErase)->text(), QStringLiteral("Erase"));
    EXPECT_EQ(pane(CStatusBarWithProgress::PromptPane), QStringLiteral("Ready.."));
    EXPECT_EQ(w.simulatorMenu()->title(), QStringLiteral("Simulator(&M)"));
}

/// Types text into the editor as the keyboard would.
void typeInto(QWidget* editor, const QString& text)
{
    // Sends one KeyPress per character, with key code 0 and the character as its text. The editor
    // therefore acts on the text alone. No release events are sent.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(editor, &press);
    }
}

// Checks that the editor is the window's editor area and is wired to the window's buffer. A typed
// byte changes the buffer, and the checksum is then recomputed.
TEST_F(MainWindowTest, TheHexEditorShowsTheBufferAndTypedBytesChangeTheChecksum)
{
    writeSettings("[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\n");
    CQD17Dlg& w = openReady(simulated());
    auto* editor = qobject_cast<CHexEditCtrl*>(w.editorArea());
    ASSERT_NE(editor, nullptr);
    // The editor must carry control id 1000, its object name and the accessible name "Buffer".
    // These are what other code and assistive tools find it by.
    EXPECT_EQ(controlId(editor), 1000);
    EXPECT_EQ(&editor->model(), &w.buffer());
    EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("editorArea")), editor);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(editor);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Buffer"));
    EXPECT_FALSE(editor->isReadOnly());

    ASSERT_EQ(w.buffer().size(), 256u);
    const QString before = pane(CStatusBarWithProgress::ChecksumPane);
    // The 256-byte buffer is erased to FF, so the byte sum is 256 × 0xFF = 0xFF00.
    EXPECT_EQ(before, QStringLiteral("Checksum: 0000FF00H"));
    // The two hex digits fill both halves of the byte at the cursor, which here is byte 0.
    typeInto(editor, QStringLiteral("12"));
    EXPECT_EQ(w.buffer().read(0, 1), QByteArray("\x12"));
    // The checksum pane updates later than the buffer, so the test waits for its text to change.
    EXPECT_TRUE(waitFor([&] { return pane(CStatusBarWithProgress::ChecksumPane) != before; }));
    // The new sum is 0xFF00 − 0xFF + 0x12 = 0xFE13.
    EXPECT_EQ(pane(CStatusBarWithProgress::ChecksumPane), QStringLiteral("Checksum: 0000FE13H"));
}

TEST_F(MainWindowTest, EditCommandsFromTheMenuAndToolbarReachTheEditor)
{
    writeSettings("[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\n");
    CQD17Dlg& w = openReady(simulated());
    ASSERT_EQ(w.buffer().write(0, QByteArray("\x12\x34\x56\x78")), BufferError::None);
    // Swap exchanges the bytes in each pair: 12 34 56 78 becomes 34 12 78 56. The toolbar Swap
    // below swaps them back.
    tool(cmd::Swap)->trigger();
    EXPECT_EQ(w.buffer().read(0, 4), QByteArray("\x34\x12\x78\x56"));
    tool(cmd::ToolSwap)->trigger();
    EXPECT_EQ(w.buffer().read(0, 4), QByteArray("\x12\x34\x56\x78"));
    // A single undo reverts only the toolbar's swap and leaves the menu's swap in place. This
    // shows that each command was one undo step in the editor.
    w.hexEditor().undo(); // the commands went through the editor's undo stack
    EXPECT_EQ(w.buffer().read(0, 4), QByteArray("\x34\x12\x78\x56"));
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowTest, EnterInTheEditorStaysTheWindowsShortcut)
{
    writeSettings("[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\n");
    CQD17Dlg& w = openReady(simulated());
    const QByteArray first = w.buffer().read(0, 1);
    // The editor must not accept ShortcutOverride for Return or Escape, so the window's shortcuts
    // for those keys still fire while the editor has focus.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier,
                           key == Qt::Key_Return ? "\r" : "\x1b");
        QCoreApplication::sendEvent(w.editorArea(), &shortcut);
        EXPECT_FALSE(shortcut.isAccepted()) << key;
    }
    // A hex digit is accepted as an override, so a shortcut on that key cannot take the keystroke
    // away from the editor.
    QKeyEvent hexDigit(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(w.editorArea(), &hexDigit);
    EXPECT_TRUE(hexDigit.isAccepted());
    // A typed carriage return leaves byte 0 unchanged.
    typeInto(w.editorArea(), QStringLiteral("\r"));
    EXPECT_EQ(w.buffer().read(0, 1), first);
}

TEST_F(MainWindowTest, OpenLoadsThroughTheBufferSettingAndRemembersTheFile)
{
    writeSettings("[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\n");
    CQD17Dlg& w = openReady(simulated());
    ASSERT_TRUE(waitConnected()); // so that "Device is connected!" does not replace the load's text
    // The image holds bytes 1 to 16, so any misplaced or missing byte changes the checksum below.
    QByteArray bytes(16, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i + 1);
    const QString path = dir.path() + QLatin1String("/image.bin");
    test::writeFile(path, bytes);

    FileCommands& files = w.fileCommands();
    int chooserCalls = 0;
    // The file chooser returns the prepared path. It also counts its calls, so the test can check
    // that the drop and the recent item below skip the chooser.
    files.setFileChooser([&](QWidget*, CXFileDialog::Mode mode, const QStringList&, const QString&) {
        ++chooserCalls;
        EXPECT_EQ(mode, CXFileDialog::Open);
        return path;
    });
    std::uint64_t proposedLength = 0;
    // The buffer setting chooser checks the proposed length and the 256-byte capacity, then places
    // the load at offset 0x10.
    files.setBufferSettingChooser(
        [&](QWidget*, std::uint64_t length, std::uint32_t capacity, BufferSetting& setting) {
            proposedLength = length;
            EXPECT_EQ(capacity, 256u);
            setting.bufferOffset = 0x10;
            return true;
        });
    QStringList messages;
    files.setMessageBox(
        [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { messages << text; });
    // Records any question. With no edits between the loads, there should be none.
    files.setQuestion([&](QWidget*, const QString&, const QString& text) {
        messages << text; // no edits were made between the loads: nothing to ask
        return true;
    });
    bool ended = false;
    // `finished` marks the end of each load, so the test waits on it instead of on the buffer
    // contents.
    QObject::connect(&files, &FileCommands::finished, &w, [&] { ended = true; });

    tool(cmd::ToolOpen)->trigger();
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(proposedLength, 16u);
    EXPECT_EQ(w.buffer().read(0x10, 16), bytes);
    EXPECT_EQ(pane(CStatusBarWithProgress::ChecksumPane),
              QStringLiteral("Checksum: 0000EF98H")); // 240 x FF + 1..16
    EXPECT_TRUE(pane(CStatusBarWithProgress::ResultPane).contains(QLatin1String("image.bin")))
        << pane(CStatusBarWithProgress::ResultPane).toStdString();
    EXPECT_FALSE(w.statusBarWithProgress().progressShown());
    const QList<QAction*> recent = w.actions().recentFileItems();
    // The recent list is made of the file items followed by one separator, and it sits just before
    // Exit.
    ASSERT_EQ(recent.size(), 2); // the file and its separator, before Exit
    EXPECT_EQ(controlId(recent[0]), cmd::RecentFileFirst);
    EXPECT_TRUE(recent[0]->text().endsWith(QLatin1String("image.bin")));
    const QList<QAction*> fileItems = w.actions().menus()[0]->actions();
    EXPECT_EQ(fileItems.indexOf(recent[1]) + 1, fileItems.indexOf(tool(cmd::Exit)));

    // A file dropped on the window loads the same way; the recent item opens it again.
    ASSERT_TRUE(waitConnected()); // drops wait while the programmer is being identified
    ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    const QString other = dir.path() + QLatin1String("/other.bin");
    test::writeFile(other, QByteArray(4, '\x5a'));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(other)});
    // The drag enter must be accepted first, because the window would not receive the drop
    // otherwise.
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    ended = false;
    QCoreApplication::sendEvent(&w, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitFor([&] { return ended; }));
    // The drop takes the same load path, with the same buffer setting chooser, so the bytes land
    // at 0x10 again.
    EXPECT_EQ(w.buffer().read(0x10, 4), QByteArray(4, '\x5a'));
    // The newest file goes to the top: other.bin, then image.bin, then the separator.
    ASSERT_EQ(w.actions().recentFileItems().size(), 3);
    EXPECT_TRUE(w.actions().recentFileItems()[0]->text().endsWith(QLatin1String("other.bin")));
    // The chooser count stays at 1, so the drop did not go through the chooser.
    EXPECT_EQ(chooserCalls, 1);

    ended = false;
    // Item 1 is image.bin. Triggering it reloads the first image over the dropped bytes.
    w.actions().recentFileItems()[1]->trigger();
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(w.buffer().read(0x10, 16), bytes);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// The desktop's Open With: kq3857v FILE opens the image once the window is up, as File > Open
// would after its chooser.
TEST_F(MainWindowTest, AFileGivenOnTheCommandLineOpensOnceTheWindowIsUp)
{
    writeSettings("[Setting]\nRecent=24 EEPROM|Atmel|AT24C02\n");
    const QString path = dir.path() + QLatin1String("/given.bin");
    test::writeFile(path, QByteArray(8, '\x3c'));
    WindowOptions options = simulated();
    options.openFile = path;
    // `open` is used instead of `openReady`, so the hooks below are in place before the deferred
    // start opens the given file.
    CQD17Dlg& w = open(options); // the hooks go in before the window's deferred start runs
    FileCommands& files = w.fileCommands();
    files.setFileChooser([](QWidget*, CXFileDialog::Mode, const QStringList&, const QString&) {
        ADD_FAILURE() << "no chooser for a given file";
        return QString();
    });
    // Accepts the proposed setting unchanged. The test expects the bytes at offset 0.
    files.setBufferSettingChooser(
        [](QWidget*, std::uint64_t, std::uint32_t, BufferSetting&) { return true; });
    QStringList messages;
    files.setMessageBox(
        [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { messages << text; });
    files.setQuestion([&](QWidget*, const QString&, const QString& text) {
        messages << text;
        return true;
    });
    ASSERT_TRUE(waitFor([&] { return w.buffer().read(0, 8) == QByteArray(8, '\x3c'); }));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    // `value(0)` returns null on an empty list, which guards the indexing that follows.
    EXPECT_TRUE(w.actions().recentFileItems().value(0) &&
                w.actions().recentFileItems()[0]->text().endsWith(QLatin1String("given.bin")));
}

TEST_F(MainWindowTest, TheSimulatedSocketFollowsTheSelectionUnlessPinned)
{
    struct Case
    {
        // A null pin leaves `simChip` unset, so the socket follows whichever chip is selected.
        const char* pinned; ///< --sim-chip, or null
        const char* expected;
    };
    // Without a pin, the socket takes the newly selected AT24C02. When pinned to W25Q128JV, it
    // keeps that chip.
    const Case cases[] = {{nullptr, "AT24C02"}, {"W25Q128JV", "W25Q128JV"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        writeSettings("[Setting]\nRecent=" + kSpiFlash.toUtf8() + "\n");
        WindowOptions options = simulated();
        if (c.pinned)
            options.session.simChip = QLatin1String(c.pinned);
        CQD17Dlg& w = openReady(options);
        ASSERT_NE(w.simulatorMenu(), nullptr);
        ASSERT_TRUE(w.panel().selectChip(QStringLiteral("24 EEPROM"), QStringLiteral("Atmel"),
                                         QStringLiteral("AT24C02")));
        // The window hands the choice to the simulator as it applies the chip.
        const auto socket = w.session().simulator()->socketChip();
        ASSERT_TRUE(socket.has_value());
        EXPECT_EQ(socket->chipName, QLatin1String(c.expected));
        // The window is destroyed at the end of each case, so the next case builds a fresh window
        // from rewritten settings.
        window.reset();
    }
}

TEST_F(MainWindowTest, MenuPromptsShowInTheFirstPane)
{
    CQD17Dlg& w = openReady(simulated());
    // Emits the Operation menu's `hovered` signal for Auto, as a mouse would. Hiding the menu
    // restores the idle prompt.
    emit w.actions().menus()[2]->hovered(tool(cmd::Auto));
    EXPECT_EQ(pane(CStatusBarWithProgress::PromptPane), QStringLiteral("Auto Program"));
    emit w.actions().menus()[2]->aboutToHide();
    EXPECT_EQ(pane(CStatusBarWithProgress::PromptPane), QStringLiteral("Ready.."));
}

TEST_F(MainWindowTest, DetectSelectsTheChipFound)
{
    // The Recent chip differs from the chip in the socket, so a successful detection shows up as a
    // change of selection.
    writeSettings("[Setting]\nRecent=SPI FLASH|Winbond|W25Q128FV\n");
    WindowOptions options = simulated();
    options.session.simChip = QStringLiteral("W25Q128JV-IM"); // the only chip with ID EF 70 18
    CQD17Dlg& w = openReady(options);
    ASSERT_TRUE(waitConnected());
    // Any message box from the detection is caught here. A single match must not show one.
    ModalCloser closer;
    w.panel().detectRequested();
    ASSERT_TRUE(waitFor([&] {
        return w.panel().currentChip() && w.panel().currentChip()->chipName == QLatin1String("W25Q128JV-IM");
    }));
    EXPECT_TRUE(waitFor([&] { return !w.busy(); }));
    EXPECT_TRUE(closer.texts.isEmpty())
        << closer.texts.join(QLatin1Char('\n')).toStdString(); // a match just selects
    EXPECT_EQ(w.panel().chipChoice(), nullptr) << "one chip with the ID: nothing to choose";
}

// AT25DF081A and AT26DF081A answer the same ID: Detect offers both, the catalogue's first chosen,
// and the user's choice is what gets selected; Cancel keeps the chip selected before.
TEST_F(MainWindowTest, DetectOffersEveryChipSharingTheId)
{
    writeSettings("[Setting]\nRecent=" + kSpiFlash.toUtf8() + "\n");
    WindowOptions options = simulated();
    options.session.simChip = QStringLiteral("AT26DF081A");
    CQD17Dlg& w = openReady(options);
    ASSERT_TRUE(waitConnected());
    ModalCloser closer;

    // Starts a detection and waits until the choice list is open and visible. It returns null if
    // the list never appears, so the caller can fail the test cleanly.
    const auto detect = [&]() -> CChipChoiceDlg* {
        w.panel().detectRequested();
        if (!waitFor([&] { return w.panel().chipChoice() && w.panel().chipChoice()->isVisible(); }))
            return nullptr;
        return w.panel().chipChoice();
    };

    CChipChoiceDlg* choice = detect();
    ASSERT_NE(choice, nullptr);
    // The detection is over while the list is open: the window waits on the user, not the device.
    EXPECT_TRUE(waitFor([&] { return !w.busy(); }));
    // The choice list is the active modal widget. It shows the two chips in catalogue order, with
    // the first one preselected.
    EXPECT_EQ(QApplication::activeModalWidget(), choice);
    const ChipListModel* rows = choice->chipModel();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(0, ChipListModel::NameColumn).data().toString(), QStringLiteral("AT25DF081A"));
    EXPECT_EQ(rows->index(1, ChipListModel::NameColumn).data().toString(), QStringLiteral("AT26DF081A"));
    EXPECT_EQ(rows->index(1, ChipListModel::ManufacturerColumn).data().toString(), QStringLiteral("Atmel"));
    const QModelIndexList chosen = choice->chipList()->selectionModel()->selectedRows();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().row(), 0) << "the catalogue's first is the default";
    // The prompt shows the IDs the device answered with, so the user can see what the two chips
    // share.
    EXPECT_TRUE(
        choice->promptLabel()->text().contains(QLatin1String("Manufacturer ID: 0x1F\nDevice ID: 0x4501")))
        << choice->promptLabel()->text().toStdString();
    EXPECT_EQ(choice->windowTitle(), QStringLiteral("Choose Chip"));
    // Each control carries its fixed id. Every control except the dialog and the prompt label must
    // also have an accessible name.
    for (const auto& [control, id] : std::initializer_list<std::pair<QWidget*, int>>{
             {choice, CChipChoiceDlg::kDialogNumber},
             {choice->promptLabel(), CChipChoiceDlg::IdPrompt},
             {choice->chipList(), CChipChoiceDlg::IdList},
             {choice->okButton(), CChipChoiceDlg::IdOk},
             {choice->cancelButton(), CChipChoiceDlg::IdCancel}}) {
        EXPECT_EQ(controlId(control), id) << control->objectName().toStdString();
        if (control != choice && control != choice->promptLabel()) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        }
    }
    // Nothing changes before OK is pressed. The selection is still the Recent chip.
    EXPECT_EQ(w.panel().currentChip()->chipName, QStringLiteral("W25Q128JV")) << "nothing taken before OK";

    choice->chipList()->selectRow(1);
    choice->okButton()->click();
    // After OK, the panel drops its pointer to the dialog, so `chipChoice()` returns null again.
    ASSERT_TRUE(waitFor([&] { return w.panel().chipChoice() == nullptr; })) << "the list closes and goes";
    EXPECT_EQ(w.panel().currentChip()->chipName, QStringLiteral("AT26DF081A"));
    EXPECT_EQ(w.panel().nameList()->currentText(), QStringLiteral("AT26DF081A"));

    choice = detect();
    ASSERT_NE(choice, nullptr);
    // A second detection preselects row 0 again, even though the second chip is now the current
    // one.
    EXPECT_EQ(choice->chipList()->selectionModel()->selectedRows().value(0).row(), 0);
    choice->cancelButton()->click();
    ASSERT_TRUE(waitFor([&] { return w.panel().chipChoice() == nullptr; }));
    EXPECT_EQ(w.panel().currentChip()->chipName, QStringLiteral("AT26DF081A"))
        << "Cancel keeps the current chip";
    EXPECT_TRUE(closer.texts.isEmpty()) << closer.texts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowTest, DetectOnAnEmptySocketKeepsTheSelection)
{
    writeSettings("[Setting]\nRecent=" + kSpiFlash.toUtf8() + "\n");
    WindowOptions options = simulated();
    // An empty `simChip` puts no chip in the socket, so the detection finds nothing to match.
    options.session.simChip = QString(); // an empty socket
    CQD17Dlg& w = openReady(options);
    ASSERT_TRUE(waitConnected());
    ModalCloser closer;
    w.panel().detectRequested();
    // The failure message comes from a widget outside the window's asker, so the closer catches
    // it.
    ASSERT_TRUE(waitFor([&] { return !closer.texts.isEmpty(); }));
    EXPECT_TRUE(closer.texts.first().contains(QLatin1String("Unrecognized chip model!")))
        << closer.texts.first().toStdString();
    EXPECT_EQ(w.panel().currentChip()->chipName, QStringLiteral("W25Q128JV"));
}

TEST_F(MainWindowTest, DamagedFilesStillGiveAUsableWindow)
{
    // The explicit length keeps the bytes after the embedded NUL, which a plain C string would cut
    // off. The settings file is therefore damaged in several ways at once.
    writeSettings(QByteArray("\xff\xfe[Sett\0ing\nRecent=|||\n\x01\x02garbage=\n[", 30));
    test::writeFile(dir.path() + QLatin1String("/device.dat"), QByteArray("not a catalogue"));
    WindowOptions options = simulated();
    options.cataloguePath = dir.path() + QLatin1String("/device.dat");
    CQD17Dlg& w = openReady(options);
    EXPECT_TRUE(w.isVisible());
    // The damaged settings produce no question. The unreadable catalogue produces exactly one.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().contains(QLatin1String("chip catalogue could not be read")));
    EXPECT_EQ(w.panel().currentChip(), nullptr);
    // With no chip selected, Erase does nothing and the window stays idle.
    w.runCommand(cmd::Erase); // no chip, nothing happens
    EXPECT_FALSE(w.busy());
    w.applyLanguage(QStringLiteral("繁體中文"));
    // The title still changes language, so translation works without a catalogue.
    EXPECT_NE(w.windowTitle(), QStringLiteral("KQ3857V High-Speed Programmer [simulated]"));
}

TEST(WindowProgramTest, BadOptionsEndWithAMessageAndStatusTwo)
{
    // Sets the offscreen platform in this process's environment. No display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    const QString program = test::binDir() + QLatin1String("/kq3857v");
    struct Case
    {
        QStringList args;
        const char* message;
    };
    // Each bad command line must end with exit status 2 and a message containing the given text.
    // Help, checked after the loop, ends with status 0.
    const Case cases[] = {
        {{"--bogus"}, "bogus"},
        {{"--sim-speed", "5"}, "--sim-speed needs --simulate"},
        {{"--simulate", "--sim-chip", "NO-SUCH-CHIP"}, "NO-SUCH-CHIP"},
        {{"--simulate", "--sim-speed", "fast"}, "--sim-speed"},
        {{"--lang", "Klingon"}, "no language named 'Klingon'"},
        {{"one.hex", "two.hex"}, "unexpected argument 'two.hex'"},
    };
    for (const Case& c : cases) {
        // Every run gets `--config` with a temporary folder, so no real settings are read or
        // written.
        const test::RunResult r =
            test::runProgram(program, c.args + QStringList{"--config", config.path()}, config.path());
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString() << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r;
    }
    const test::RunResult help = test::runProgram(program, {"--help"}, config.path());
    EXPECT_EQ(help.exitCode, 0) << help;
    EXPECT_TRUE(help.out.contains(QLatin1String("--simulate"))) << help;
}

// The chip search, the pinout and the options open from the window and what the user does in them
// reaches it: a chip found by a pattern becomes the selection; an Auto sequence edited in the
// options is the engine's at once.
TEST_F(MainWindowTest, SearchPinoutAndOptionsReachTheWindow)
{
    CQD17Dlg& w = openReady(simulated());
    QStringList seen;
    QTimer driver;
    // A 20 ms timer drives whichever dialog is modal, because each of the three calls below blocks
    // until its dialog closes. `seen` records the order, and its exact contents show that each
    // dialog was handled once.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* search = qobject_cast<CChipSelectDlg*>(modal)) {
            seen << QStringLiteral("search");
            // The wildcard pattern must match the chip that becomes the selection after Select.
            search->filterEdit()->setText(QStringLiteral("w25q*128jv"));
            search->chipList()->selectRow(0);
            search->selectButton()->click();
        } else if (auto* pinout = qobject_cast<CPinoutDlg*>(modal)) {
            seen << QStringLiteral("pinout");
            pinout->accept();
        } else if (auto* options = qobject_cast<COptionDlg*>(modal)) {
            seen << QStringLiteral("options");
            COptionOperationPage* page = options->operationPage();
            // Clears the Auto sequence, then adds the step in row 3. The dialog is then rejected,
            // yet the edit still reaches the engine, as the last check shows.
            page->sequenceList()->clear();
            page->stepList()->setCurrentRow(3); // VERIFY
            page->addButton()->click();
            options->reject();
        }
    });
    driver.start(20);

    w.panel().searchRequested();
    // `searchRequested` returns only after the dialog closes, so the new selection can be checked
    // right away.
    EXPECT_EQ(w.panel().currentChip()->chipName, QStringLiteral("W25Q128JV"));
    w.runCommand(cmd::ToolPinout);
    w.runCommand(cmd::Option);
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("search"), QStringLiteral("pinout"), QStringLiteral("options")}));
    EXPECT_EQ(w.session().engine().autoSequence(), QStringList{QStringLiteral("VERIFY")});
}

// Three encoder parts programmed from the window, one after another: each part gets the serial the
// page showed before its Write, and the page, the settings and the buffer move on to the next one
// before the result text appears.
TEST_F(MainWindowTest, ThreeEncoderPartsWrittenInTheWindowEachGetTheNextSerial)
{
    writeSettings("[Setting]\nRecent=HOPPING CODE|Microchip|HCS301\nSound=0\n");
    CQD17Dlg& w = openReady(simulated());
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(w.panel().encoderPageShown());
    CHopDlg* page = w.panel().encoderPage();
    ASSERT_NE(page, nullptr);
    // With auto increase on, each successful Write advances the serial. The `if` makes sure the
    // click switches it on and does not toggle it off.
    page->keygenTypeList()->setCurrentIndex(1); // Normal: the key follows the serial
    page->manuCodeEdit()->setText(QStringLiteral("0123456789ABCDEF"));
    page->serialEdit()->setText(QStringLiteral("00000001"));
    if (!page->autoIncreaseBox()->isChecked())
        page->autoIncreaseBox()->click();

    QStringList serialAtResult;
    // The connection lives in `context`, so it is removed when the test ends, before the page the
    // lambda reads goes away.
    QObject context;
    QObject::connect(&w.session().engine(), &OperationEngine::statusShown, &context,
                     [&] { serialAtResult << page->serialEdit()->text(); });
    for (int part = 1; part <= 3; ++part) {
        SCOPED_TRACE(part);
        // Builds the image expected from the page's current parameters. The editor must already
        // hold it before Write.
        const QByteArray image = imageBytes(buildEncoderImage(QStringLiteral("HCS301"), page->params()));
        EXPECT_EQ(w.hexEditor().model().read(0, 24), image) << "the editor holds this part's image";
        w.runCommand(cmd::ToolWrite);
        ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
        // The low byte of the status code must be exactly 0x88. Bit 0x08 set means success.
        EXPECT_EQ(w.session().engine().lastStatusCode() & 0xFFu, 0x88u);
        ASSERT_NE(w.session().simulator(), nullptr);
        EXPECT_EQ(w.session().simulator()->memory().left(24).toHex(), image.toHex());
        // After part n, the page shows n + 1 padded to eight digits. Part 1, for example, leaves
        // "00000002".
        EXPECT_EQ(page->serialEdit()->text(), QStringLiteral("%1").arg(part + 1, 8, 10, QLatin1Char('0')));
    }
    // The last three result texts each appeared after the serial had already moved on: 2, 3 and 4.
    EXPECT_EQ(
        serialAtResult.mid(serialAtResult.size() - 3),
        (QStringList{QStringLiteral("00000002"), QStringLiteral("00000003"), QStringLiteral("00000004")}));
    SettingsStore stored(dir.path() + QLatin1String("/Setting.ini"));
    // The final serial is stored under the chip's section, so the next start continues from
    // 00000004.
    EXPECT_EQ(stored.read(QStringLiteral("HOPPING_CODE_HCS301"), QStringLiteral("SERIAL_NUM")),
              QStringLiteral("00000004"));
    EXPECT_TRUE(asked.isEmpty()) << asked.join('|').toStdString();
}

// A dialog that is open when the language changes shows the new language at once.
TEST_F(MainWindowTest, AnOpenDialogFollowsALanguageChange)
{
    CQD17Dlg& w = openReady(simulated());
    QStringList titles;
    QTimer driver;
    // While the options dialog is open, switches the language and records the title before and
    // after, and the first tab's text. It then rejects the dialog.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* options = qobject_cast<COptionDlg*>(QApplication::activeModalWidget());
        if (!options)
            return;
        titles << options->windowTitle();
        w.applyLanguage(QStringLiteral("简体中文"));
        titles << options->windowTitle() << options->sheet()->tabText(0);
        options->reject();
    });
    driver.start(20);
    w.runCommand(cmd::Option);
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Option"), QStringLiteral("选项"), QStringLiteral("自动编程")}));

    // Qt's own texts (the file dialog, standard buttons) follow the language file's locale.
    const auto fileName = [] { return QCoreApplication::translate("QFileDialog", "File &name:"); };
    EXPECT_NE(fileName(), QStringLiteral("File &name:")) << "Chinese texts of Qt itself";
    // Switching back to English removes Qt's Chinese texts as well.
    w.applyLanguage(QStringLiteral("English"));
    EXPECT_EQ(fileName(), QStringLiteral("File &name:"));
}

// Help > Check For Updates offers the firmware check with the connected programmer's version.
TEST_F(MainWindowTest, CheckForUpdatesKnowsTheConnectedProgrammersVersion)
{
    CQD17Dlg& w = openReady(simulated());
    ASSERT_TRUE(waitConnected());
    // The version comes from the connection state. The update dialog must compare against this
    // same value.
    const QString version = w.session().connection().state().programmerVersion;
    ASSERT_FALSE(version.isEmpty());
    bool firmwareAllowed = false;
    QString compared;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<CUpdateDlg*>(QApplication::activeModalWidget())) {
            // Finds the firmware option by its object name. It is checked only if it exists, and
            // its enabled state shows that a connected programmer allows the firmware check.
            auto* firmware = dialog->findChild<QRadioButton*>(QStringLiteral("firmwareRadio"));
            firmwareAllowed = firmware && firmware->isEnabled();
            if (firmware)
                firmware->setChecked(true);
            // Reads the version after choosing firmware, so it is the version the firmware check
            // compares against.
            compared = dialog->currentVersion();
            dialog->reject();
        }
    });
    driver.start(20);
    w.actions().action(cmd::CheckForUpdates)->trigger();
    EXPECT_TRUE(firmwareAllowed);
    EXPECT_EQ(compared, version);
}

} // namespace
} // namespace kq
