/*
 * Builds the main window's menu bar and toolbar and records every item in a table keyed by command
 * number, so callers find items with action(id) and learn of clicks through the single
 * triggered(id) signal. Enabling is recomputed from shared flags (m_enabled, m_locked,
 * m_projectOpen, m_chipType) by applyRules after each setter that changes them, while the Edit
 * items follow m_editorState through applyEditRules. Recent files, recent projects and languages
 * are rebuilt wholesale on each set call: the previous actions are deleted and new ones are
 * inserted at fixed anchors in the File and Language menus.
 */
#include "app/ui/MainActions.h"

#include "app/ui/CommandIds.h"
#include "app/ui/EditCommandRules.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace kq {
namespace {

/// The toolbar picture of that name; none (the text alone) when the build has no such picture.
QIcon icon(const char* name)
{
    // Looked up in the Qt resources; when the file is absent an empty icon is returned and the
    // button shows its text alone.
    const QString path = QStringLiteral(":/kq/icons/%1.svg").arg(QLatin1String(name));
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

} // namespace

MainActions::MainActions(QMainWindow* window) : QObject(window), m_window(window)
{
    QMenuBar* bar = window->menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    // The bar and every item carry a number through setControlId; controlId reads it back in the
    // hover handler and in applyRules.
    setControlId(bar, 129);

    QMenu* file = bar->addMenu(QStringLiteral("File(&F)"));
    m_fileMenu = file;
    file->setObjectName(QStringLiteral("fileMenu"));
    addMenuItem(file, cmd::Open, QStringLiteral("Open(&O)"));
    addMenuItem(file, cmd::Save, QStringLiteral("Save(&S)"));
    file->addSeparator();
    addMenuItem(file, cmd::NewProject, QStringLiteral("New Project..."));
    addMenuItem(file, cmd::OpenProject, QStringLiteral("Open Project..."));
    addMenuItem(file, cmd::SaveProject, QStringLiteral("Save Project"));
    addMenuItem(file, cmd::SaveProjectAs, QStringLiteral("Save Project As..."));
    // Kept as an anchor: setRecentProjects inserts its items just above this separator, so they
    // sit below Save Project As.
    m_projectsEnd = file->addSeparator();
    addMenuItem(file, cmd::Exit, QStringLiteral("Exit(&X)"));

    QMenu* edit = bar->addMenu(QStringLiteral("Edit(&E)"));
    m_editMenu = edit;
    edit->setObjectName(QStringLiteral("editMenu"));
    addMenuItem(edit, cmd::Undo, QStringLiteral("Undo(&U)"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    // Redo answers to both Ctrl+Y and Ctrl+Shift+Z; the first is the one the menu displays.
    addMenuItem(edit, cmd::Redo, QStringLiteral("Redo(&R)"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    edit->addSeparator();
    addMenuItem(edit, cmd::Cut, QStringLiteral("Cut(&T)"), QKeySequence(Qt::CTRL | Qt::Key_X));
    addMenuItem(edit, cmd::Copy, QStringLiteral("Copy(&C)"), QKeySequence(Qt::CTRL | Qt::Key_C));
    addMenuItem(edit, cmd::Paste, QStringLiteral("Paste(&P)"), QKeySequence(Qt::CTRL | Qt::Key_V));
    addMenuItem(edit, cmd::SelectAll, QStringLiteral("Select All(&A)"), QKeySequence(Qt::CTRL | Qt::Key_A));
    addMenuItem(edit, cmd::SelectRange, QStringLiteral("Select Range(&E)..."),
                QKeySequence(Qt::CTRL | Qt::Key_E));
    edit->addSeparator();
    addMenuItem(edit, cmd::Find, QStringLiteral("Find(&D)..."), QKeySequence(Qt::CTRL | Qt::Key_F));
    addMenuItem(edit, cmd::FindNext, QStringLiteral("Find Next(&N)"), QKeySequence(Qt::Key_F3));
    addMenuItem(edit, cmd::FindPrevious, QStringLiteral("Find Previous(&V)"),
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F3));
    addMenuItem(edit, cmd::Replace, QStringLiteral("Replace(&H)..."), QKeySequence(Qt::CTRL | Qt::Key_H));
    addMenuItem(edit, cmd::Goto, QStringLiteral("Goto(&G)"), QKeySequence(Qt::CTRL | Qt::Key_G));
    edit->addSeparator();
    addMenuItem(edit, cmd::Fill, QStringLiteral("Fill(&F)"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    addMenuItem(edit, cmd::Swap, QStringLiteral("Swap(&S)"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    addMenuItem(edit, cmd::Checksums, QStringLiteral("Checksums..."));
    addMenuItem(edit, cmd::Export, QStringLiteral("Export(&X)..."),
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    // The differences a compare marked; off until one did. F3 moves between Find Next and Next
    // Difference (setDifferencesMarked): two actions holding one key would leave Qt running neither.
    edit->addSeparator();
    addMenuItem(edit, cmd::NextDifference, QStringLiteral("Next Difference"));
    addMenuItem(edit, cmd::PreviousDifference, QStringLiteral("Previous Difference"),
                QKeySequence(Qt::SHIFT | Qt::Key_F3));
    // Must come after both Find Next and the difference items exist, because it sets their
    // shortcuts through action(), which returns null for ids not yet added.
    setDifferencesMarked(false);
    // Forwarded as a signal so the owner can call setEditorState before the items are drawn.
    connect(edit, &QMenu::aboutToShow, this, &MainActions::editMenuAboutToShow);

    QMenu* operation = bar->addMenu(QStringLiteral("Operation(&O)"));
    operation->setObjectName(QStringLiteral("operationMenu"));
    addMenuItem(operation, cmd::Auto, QStringLiteral("Auto(&A)"));
    operation->addSeparator();
    addMenuItem(operation, cmd::Erase, QStringLiteral("Erase(&E)"));
    addMenuItem(operation, cmd::Write, QStringLiteral("Write(&W)"));
    addMenuItem(operation, cmd::Read, QStringLiteral("Read(&R)"));
    addMenuItem(operation, cmd::Verify, QStringLiteral("Verify(&V)"));
    addMenuItem(operation, cmd::BlankCheck, QStringLiteral("Blank Check"));
    addMenuItem(operation, cmd::CompareWithFile, QStringLiteral("Compare With File..."));
    addMenuItem(operation, cmd::CompareWithChip, QStringLiteral("Compare With Chip"));
    operation->addSeparator();
    addMenuItem(operation, cmd::SelfCheck, QStringLiteral("Self Check(&C)"));
    operation->addSeparator();
    addMenuItem(operation, cmd::Production, QStringLiteral("Production..."));
    addMenuItem(operation, cmd::OperationLog, QStringLiteral("Operation Log..."));

    QMenu* setting = bar->addMenu(QStringLiteral("Setting(&S)"));
    setting->setObjectName(QStringLiteral("settingMenu"));
    addMenuItem(setting, cmd::Option, QStringLiteral("Option(&O)"));
    addMenuItem(setting, cmd::EditOptions, QStringLiteral("Edit options(&E)"));
    addMenuItem(setting, cmd::ValueInspector, QStringLiteral("Value Inspector(&V)"))->setCheckable(true);

    m_languageMenu = bar->addMenu(QStringLiteral("Language(&L)"));
    m_languageMenu->setObjectName(QStringLiteral("languageMenu"));

    m_helpMenu = bar->addMenu(QStringLiteral("Help(&H)"));
    m_helpMenu->setObjectName(QStringLiteral("helpMenu"));
    // F1 itself is the window's shortcut, which works while the menus are off; the item shows it.
    addMenuItem(m_helpMenu, cmd::Contents, QStringLiteral("Contents"), QKeySequence(Qt::Key_F1))
        ->setShortcutContext(Qt::WidgetShortcut);
    addMenuItem(m_helpMenu, cmd::UpdateFirmware, QStringLiteral("Update Firmware(&U)"));
    addMenuItem(m_helpMenu, cmd::CheckForUpdates, QStringLiteral("Check For Updates(&C)"));
    addMenuItem(m_helpMenu, cmd::About, QStringLiteral("About(&A)"));

    // Only these menus are switched by setCommandsEnabled and reported by hovering; a menu added
    // to the bar later is not in this list.
    m_menus = {file, edit, operation, setting, m_languageMenu, m_helpMenu};
    for (QMenu* menu : std::as_const(m_menus))
        watch(menu);

    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), window);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setAccessibleName(QStringLiteral("Toolbar"));
    setControlId(m_toolBar, 130);
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(48, 32));
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    // The bar's own overflow button (shown when the window is too narrow) needs a name too.
    if (auto* more = m_toolBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(QStringLiteral("More toolbar buttons"));
    window->addToolBar(Qt::TopToolBarArea, m_toolBar);
    addToolButton(cmd::ToolOpen, QStringLiteral("Open"), "open");
    addToolButton(cmd::ToolSave, QStringLiteral("Save"), "save");
    m_toolBar->addSeparator();
    addToolButton(cmd::ToolFill, QStringLiteral("Fill"), "fill");
    addToolButton(cmd::ToolSwap, QStringLiteral("Swap"), "swap");
    m_toolBar->addSeparator();
    addToolButton(cmd::ToolAuto, QStringLiteral("Auto"), "auto");
    addToolButton(cmd::ToolErase, QStringLiteral("Erase"), "erase");
    addToolButton(cmd::ToolWrite, QStringLiteral("Write"), "write");
    addToolButton(cmd::ToolRead, QStringLiteral("Read"), "read");
    addToolButton(cmd::ToolVerify, QStringLiteral("Verify"), "verify");
    m_toolBar->addSeparator();
    addToolButton(cmd::ToolPinout, QStringLiteral("Pinout"), "pinout");
    addToolButton(cmd::ToolDevice, QStringLiteral("Device"), "device");
    addToolButton(cmd::ToolAbout, QStringLiteral("About"), "about");
    m_toolBar->addSeparator();
    addToolButton(cmd::ToolStop, QStringLiteral("Stop"), "stop");
    // Sets the initial enabled state; it needs the toolbar and the Save Project, Save Project As
    // and Production items built first.
    applyRules();
}

QList<QMenu*> MainActions::menus() const
{
    return m_menus;
}

QAction* MainActions::addMenuItem(QMenu* menu, int id, const QString& text, const QKeySequence& keys)
{
    // An empty key sequence (the default) leaves the item without a shortcut.
    QAction* a = menu->addAction(text);
    a->setShortcut(keys);
    setControlId(a, id);
    a->setObjectName(QStringLiteral("menu%1").arg(id));
    // The captured id lets every item report through one signal; a repeated id replaces the
    // earlier table entry, though both items stay in the menu.
    connect(a, &QAction::triggered, this, [this, id] { emit triggered(id); });
    m_actions.insert(id, a);
    return a;
}

QAction* MainActions::addToolButton(int id, const QString& text, const char* iconName)
{
    QAction* a = m_toolBar->addAction(icon(iconName), text);
    setControlId(a, id);
    a->setObjectName(QStringLiteral("tool%1").arg(id));
    a->setToolTip(text);
    connect(a, &QAction::triggered, this, [this, id] { emit triggered(id); });
    m_actions.insert(id, a);
    // The button widget is named separately from the action so it too can be found by name and by
    // assistive tools.
    if (QWidget* button = m_toolBar->widgetForAction(a)) {
        button->setObjectName(QStringLiteral("toolButton%1").arg(id));
        button->setAccessibleName(text);
    }
    return a;
}

void MainActions::watch(QMenu* menu)
{
    connect(menu, &QMenu::hovered, this, [this](QAction* a) {
        // Submenus and separators report 0, and a negative controlId is clamped to 0, so listeners
        // receive only 0 or a positive command number.
        emit highlighted(a->menu() || a->isSeparator() ? 0 : std::max(0, controlId(a)));
    });
    connect(menu, &QMenu::aboutToHide, this, &MainActions::menuClosed);
}

void MainActions::setLanguages(const QStringList& names)
{
    // Deleting the actions also removes them from the Language menu before the new items are
    // appended.
    qDeleteAll(m_languageItems);
    m_languageItems.clear();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const int id = cmd::LanguageFirst + int(i);
        // Names past the LanguageFirst..LanguageLast range are dropped without items.
        if (id > cmd::LanguageLast)
            break;
        QAction* a = m_languageMenu->addAction(names[i]);
        a->setCheckable(true);
        setControlId(a, id);
        a->setObjectName(QStringLiteral("language%1").arg(id));
        const QString name = names[i];
        connect(a, &QAction::triggered, this, [this, name] { emit languageChosen(name); });
        m_languageItems << a;
    }
}

void MainActions::markLanguage(const QString& current)
{
    // Compared by displayed text, so two items with the same text are both checked.
    for (QAction* a : std::as_const(m_languageItems))
        a->setChecked(a->text() == current);
}

void MainActions::setRecentFiles(const QStringList& paths)
{
    qDeleteAll(m_recentItems);
    m_recentItems.clear();
    // Exit is the anchor: each recent item is inserted just above it, so the first path ends up
    // topmost.
    QAction* exit = action(cmd::Exit);
    // Capped at the size of the RecentFileFirst..RecentFileLast range; further paths are ignored.
    const int count = std::min<int>(int(paths.size()), cmd::RecentFileLast - cmd::RecentFileFirst + 1);
    for (int i = 0; i < count; ++i) {
        // Doubling & keeps a path such as a&b.bin from turning b into a mnemonic.
        const QString shown =
            QDir::toNativeSeparators(paths[i]).replace(QLatin1Char('&'), QLatin1String("&&"));
        // "&1 ... &9", then 10 on without a mnemonic.
        const QString number = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QString::number(i + 1);
        auto* a = new QAction(number + QLatin1Char(' ') + shown, m_fileMenu);
        const int id = cmd::RecentFileFirst + i;
        setControlId(a, id);
        a->setObjectName(QStringLiteral("recentFile%1").arg(id));
        a->setToolTip(paths[i]);
        const QString path = paths[i];
        connect(a, &QAction::triggered, this, [this, path] { emit recentFileChosen(path); });
        m_fileMenu->insertAction(exit, a);
        m_recentItems << a;
    }
    // The separator joins m_recentItems so the next call deletes it too; with no paths none is
    // added.
    if (count > 0) {
        m_recentItems << m_fileMenu->insertSeparator(exit);
    }
}

void MainActions::setRecentProjects(const QStringList& paths)
{
    qDeleteAll(m_recentProjectItems);
    m_recentProjectItems.clear();
    const int count = std::min<int>(int(paths.size()), cmd::RecentProjectLast - cmd::RecentProjectFirst + 1);
    for (int i = 0; i < count; ++i) {
        const QString shown =
            QDir::toNativeSeparators(paths[i]).replace(QLatin1Char('&'), QLatin1String("&&"));
        // Unlike recent files, every project item gets an "&N" prefix and no separator of its own.
        auto* a = new QAction(QStringLiteral("&%1 ").arg(i + 1) + shown, m_fileMenu);
        const int id = cmd::RecentProjectFirst + i;
        setControlId(a, id);
        a->setObjectName(QStringLiteral("recentProject%1").arg(id));
        a->setToolTip(paths[i]);
        const QString path = paths[i];
        connect(a, &QAction::triggered, this, [this, path] { emit recentProjectChosen(path); });
        // Inserted in order above m_projectsEnd, so the first path appears first.
        m_fileMenu->insertAction(m_projectsEnd, a);
        m_recentProjectItems << a;
    }
}

void MainActions::setProjectOpen(bool open)
{
    m_projectOpen = open;
    applyRules();
}

void MainActions::setLocked(bool locked)
{
    m_locked = locked;
    // Reapplies the last requested enabled state, so locking and unlocking both leave menus and
    // toolbar consistent.
    setCommandsEnabled(m_enabled);
}

void MainActions::setCommandsEnabled(bool enabled)
{
    m_enabled = enabled;
    for (QMenu* menu : std::as_const(m_menus))
        menu->menuAction()->setEnabled(enabled && !m_locked);
    applyRules();
}

void MainActions::setChipType(const QString& typeName)
{
    m_chipType = typeName;
    applyRules();
}

void MainActions::applyRules()
{
    // The encoder check is an exact, case-sensitive match on the chip type name.
    const bool encoder = m_chipType == QLatin1String("HOPPING CODE");
    // These three follow only the project flag; the lock acts on them through their disabled
    // drop-downs.
    for (int id : {int(cmd::SaveProject), int(cmd::SaveProjectAs), int(cmd::Production)})
        action(id)->setEnabled(m_projectOpen);
    for (QAction* a : m_toolBar->actions()) {
        if (a->isSeparator())
            continue;
        // Every other button is on exactly when commands are enabled and nothing is locked.
        bool on = m_enabled && !m_locked;
        switch (controlId(a)) {
        case cmd::ToolErase:
            // With commands on: "SPI FLASH" enables Erase, while "HOPPING CODE" or an empty type
            // disables it.
            on = on && !encoder &&
                 (m_chipType == QLatin1String("93 EEPROM") || m_chipType == QLatin1String("SPI FLASH"));
            break;
        case cmd::ToolRead:
        case cmd::ToolVerify:
            on = on && !encoder;
            break;
        case cmd::ToolStop:
            // Stop inverts the rule: enabled=false, locked=false turns it on; enabled=true, or any
            // lock, turns it off.
            on = !m_enabled && !m_locked;
            break;
        default:
            break;
        }
        a->setEnabled(on);
    }
}

void MainActions::setDifferencesMarked(bool marked)
{
    // The flag is owned here; setEditorState keeps it rather than taking it from the caller's
    // state.
    m_editorState.differencesMarked = marked;
    // Clear before set: for a moment neither holds F3, never both.
    const QKeySequence f3(Qt::Key_F3);
    // With marked true, Find Next loses F3 and Next Difference gains it; false reverses the pair.
    action(marked ? cmd::FindNext : cmd::NextDifference)->setShortcut(QKeySequence());
    action(marked ? cmd::NextDifference : cmd::FindNext)->setShortcut(f3);
    applyEditRules();
}

void MainActions::setEditorState(const EditorState& state)
{
    // Saved before the copy so the caller's differencesMarked never overrides the flag that
    // decides who holds F3.
    const bool marked = m_editorState.differencesMarked;
    m_editorState = state;
    m_editorState.differencesMarked = marked;
    applyEditRules();
}

void MainActions::applyEditRules()
{
    // Ids without an action are skipped; each item's state comes from editCommandEnabled on the
    // current editor state.
    for (int id : editCommands()) {
        if (QAction* a = action(id))
            a->setEnabled(editCommandEnabled(id, m_editorState));
    }
}

void MainActions::setDeviceConnected(bool connected)
{
    // Stored even when the Device button is absent, so deviceConnected still reports the last
    // call.
    m_connected = connected;
    if (QAction* a = action(cmd::ToolDevice))
        a->setIcon(icon(connected ? "device-connected" : "device"));
}

} // namespace kq
