#include "app/ui/CQD17Dlg.h"

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/ProgrammerBus.h"
#include "app/SoundPlayer.h"
#include "app/StatusText.h"
#include "app/ui/CStatusBarWithProgress.h"
#include "app/ui/CommandIds.h"
#include "app/ui/EditCommandRules.h"
#include "app/ui/CompareCommands.h"
#include "app/ui/LauncherEntryProgress.h"
#include "app/ui/MainActions.h"
#include "app/ui/ProductionCommands.h"
#include "app/ui/ProductionOptionPage.h"
#include "app/ui/SimulatorMenu.h"
#include "app/ui/WindowExtras.h"
#include "app/ui/WindowFit.h"
#include "buffer/BufferChecksum.h"
#include "buffer/BufferUndoStack.h"
#include "buffer/ClipboardCodec.h"
#include "buffer/ui/CChecksumDlg.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "buffer/ui/CValueInspector.h"
#include "buffer/ui/COptionHexEditPage.h"
#include "catalogue/ui/CChipSelectDlg.h"
#include "catalogue/ui/CPinoutDlg.h"
#include "encoder/ui/CHopDlg.h"
#include "files/ui/FileCommands.h"
#include "settings/AppPaths.h"
#include "settings/CMultiLanguage.h"
#include "settings/OptionSettings.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/COptionDlg.h"
#include "settings/ui/InterfaceTranslation.h"
#include "settings/ui/QtBaseTranslation.h"
#include "sim/SimulatedProgrammer.h"
#include "update/ui/CUpdateDlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <algorithm>
#include <iterator>
#include <utility>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTime>
#include <QToolBar>

namespace kq {
namespace {

const char kBuiltInTitle[] = "KQ3857V High-Speed Programmer";
/// The dialog's 600 x 360 dialog units at the usual 1.5 x 1.625 pixels a unit.
constexpr QSize kClientSize(900, 585);
/// The value inspector is shown by default on screens at least this wide (logical pixels).
constexpr int kInspectorScreenWidth = 1280;
constexpr int kLeftColumnWidth = 225;
/// The window manager's frame before it has framed the window: a generous title bar and thin
/// borders, so that a first window on a small screen keeps its status bar on the screen.
constexpr QMargins kFrameGuess(4, 40, 4, 4);

/// The one local file a drop carries; empty for anything else (several files, a link, text).
QString droppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}

QMessageBox::StandardButton defaultAsker(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

CQD17Dlg::CQD17Dlg(const WindowOptions& options, QWidget* parent)
    : QMainWindow(parent), m_options(options), m_settings(QString()), m_asker(defaultAsker)
{
    if (!options.configFolder.isEmpty())
        setConfigFolder(options.configFolder);
    m_settings = settingsStore();
    setObjectName(QStringLiteral("CQD17Dlg"));
    setControlId(this, 102);
    if (QFile::exists(QStringLiteral(":/kq/icons/app.svg")))
        setWindowIcon(QIcon(QStringLiteral(":/kq/icons/app.svg")));

    m_texts = std::make_unique<CMultiLanguage>(configFolder());

    // Status bar: idle text, not connected, checksum of the empty buffer, the time.
    m_status = new CStatusBarWithProgress(this);
    m_status->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(m_status);
    m_launcherProgress = std::make_unique<LauncherEntryProgress>();
    m_status->setMirror(m_launcherProgress.get());
    updateClock();
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &CQD17Dlg::updateClock);
    m_clock.start();

    buildLayout();

    m_actions = new MainActions(this);
    connect(m_actions, &MainActions::triggered, this, &CQD17Dlg::runCommand);
    connect(m_actions, &MainActions::languageChosen, this, &CQD17Dlg::applyLanguage);
    connect(m_actions, &MainActions::highlighted, this, &CQD17Dlg::showPrompt);
    connect(m_actions, &MainActions::menuClosed, this, [this] { showPrompt(0); });
    connect(m_actions->languageMenu(), &QMenu::aboutToShow, this,
            [this] { m_actions->markLanguage(m_texts->languageName()); });
    setUpFileCommands();
    m_compare = new CompareCommands(m_buffer, *m_editor, *m_files, *m_texts, this);
    m_compare->setMessage([this](QMessageBox::Icon icon, const QString& message) { ask(icon, message); });
    connect(m_compare, &CompareCommands::statusText, this, [this](const QString& shown) {
        m_status->setPaneText(CStatusBarWithProgress::ResultPane, shown, true);
    });
    connect(m_editor, &CHexEditCtrl::differencesChanged, m_actions, &MainActions::setDifferencesMarked);
    setUpEditCommands();
    setUpProductionCommands();

    auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this);
    auto* enterPad = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    // Enter opens the chip search from anywhere in the window, the editor included (it takes
    // printable keys only).
    for (QShortcut* s : {enter, enterPad})
        connect(s, &QShortcut::activated, this, [this] {
            if (!busy())
                openChipSearch();
        });
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &CQD17Dlg::escapePressed);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            [this] { WindowExtras::openHelp(this); });

    m_autoSequence = splitSetting(m_settings.read(QStringLiteral("Setting"), QStringLiteral("Auto"),
                                                  QStringLiteral("ERASE|WRITE|VERIFY")),
                                  true);

    // Languages: install the built-in ones into an empty folder, list them, translate.
    m_texts->installBuiltInLanguages();
    m_actions->setLanguages(m_texts->enumerateLanguages());
    if (!m_options.language.isEmpty() && !m_texts->selectLanguage(m_options.language, false))
        m_optionError = m_texts->unknownLanguageMessage(m_options.language);
    m_status->setPaneText(CStatusBarWithProgress::ResultPane, text("IDS_DEVICE_NC"));
    applyLanguage(QString());

    // The value inspector: as the user left it; the first time, shown when the screen leaves the
    // editor its whole width beside it.
    const QString inspector =
        m_settings.read(QStringLiteral("Edit"), QStringLiteral("ValueInspector"), QString());
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    setValueInspectorShown(inspector.isEmpty()
                               ? shownOn && shownOn->availableGeometry().width() >= kInspectorScreenWidth
                               : inspector == QLatin1String("1"));
    fitToScreen(kFrameGuess);
    // Hidden until the catalogue is loaded and the remembered chip is selected.
    QMetaObject::invokeMethod(this, &CQD17Dlg::deferredInit, Qt::QueuedConnection);
}

CQD17Dlg::~CQD17Dlg()
{
    // The session's worker ends first; then the panel and editor go while the catalogue, buffer
    // and settings they refer to are still there.
    m_status->setMirror(nullptr);
    // The simulator menu reads the simulator on a worker of its own whenever the connection
    // changes (the shutdown below changes it too): it goes first, waiting for that worker, so no
    // reading outlives the simulator the session owns.
    delete std::exchange(m_simulatorMenu, nullptr);
    m_extras.reset();
    // The production run, the windows and the recorder refer to the engine: they go before it.
    m_production->shutdown();
    m_session.shutdown();
    delete takeCentralWidget();
}

void CQD17Dlg::buildLayout()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralArea"));
    auto* layout = new QHBoxLayout(central);
    // The left column scrolls when the window is lower than the panel (a small or scaled
    // screen); it widens by the scroll bar only while that is shown.
    auto* column = new QScrollArea(central);
    m_deviceColumn = column;
    column->setObjectName(QStringLiteral("deviceColumn"));
    column->setAccessibleName(QStringLiteral("Device")); // the panel's title (applyLanguage)
    column->setFrameShape(QFrame::NoFrame);
    column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->setWidgetResizable(true);
    column->setFixedWidth(kLeftColumnWidth);
    m_panel = new DeviceSelectionPanel(m_catalogue, m_buffer, m_settings, *m_texts, column);
    m_panel->setFixedWidth(kLeftColumnWidth);
    column->setWidget(m_panel);
    connect(column->verticalScrollBar(), &QScrollBar::rangeChanged, column, [column](int, int max) {
        column->setFixedWidth(kLeftColumnWidth +
                              (max > 0 ? column->verticalScrollBar()->sizeHint().width() : 0));
    });
    layout->addWidget(column);

    // The hex editor (control 1000); it repaints itself when the buffer changes.
    m_editor = new CHexEditCtrl(m_buffer, m_settings, *m_texts, central);
    setControlId(m_editor, 1000);
    m_editor->setObjectName(QStringLiteral("editorArea"));
    m_editor->setAccessibleName(QStringLiteral("Buffer"));
    m_editor->loadEditorSettings(false);
    m_editor->setFrameShape(QFrame::StyledPanel);
    m_editor->setFrameShadow(QFrame::Sunken);
    // The editor's row: views of the bytes at the caret go beside the editor, on its right.
    m_editorRow = new QHBoxLayout;
    m_editorRow->setContentsMargins(0, 0, 0, 0);
    m_editorRow->addWidget(m_editor, 1);
    m_inspector = new CValueInspector(*m_editor, *m_texts, central);
    m_inspector->setObjectName(QStringLiteral("valueInspector"));
    m_editorRow->addWidget(m_inspector);
    layout->addLayout(m_editorRow, 1);
    setCentralWidget(central);
    connect(m_editor, &CHexEditCtrl::bufferChanged, this, &CQD17Dlg::refreshChecksum);
    // The editor's notes (a search wrapped or found nothing, what Replace All or Export did) go
    // to the result pane; an empty note takes back the last one, never an operation's result.
    connect(m_editor, &CHexEditCtrl::statusMessage, this, [this](const QString& note) {
        if (!note.isEmpty())
            m_status->setPaneText(CStatusBarWithProgress::ResultPane, note, true);
        else if (!m_editorNote.isEmpty() &&
                 m_status->paneText(CStatusBarWithProgress::ResultPane) == m_editorNote)
            m_status->setPaneText(CStatusBarWithProgress::ResultPane, QString(), true);
        m_editorNote = note;
    });

    connect(m_panel, &DeviceSelectionPanel::chipApplied, this, &CQD17Dlg::onChipApplied);
    connect(m_panel, &DeviceSelectionPanel::detectRequested, this, &CQD17Dlg::detect);
    connect(m_panel, &DeviceSelectionPanel::searchRequested, this, &CQD17Dlg::openChipSearch);
    connect(&m_buffer, &BufferModel::changed, this, &CQD17Dlg::refreshChecksum);
    connect(&m_buffer, &BufferModel::reset, this, &CQD17Dlg::refreshChecksum);
    refreshChecksum();
}

void CQD17Dlg::setUpFileCommands()
{
    m_files = new FileCommands(m_buffer, m_settings, *m_texts, this);
    connect(m_files, &FileCommands::statusText, this, &CQD17Dlg::showFileStatus);
    connect(m_files, &FileCommands::progress, this, &CQD17Dlg::showFileProgress);
    connect(m_files, &FileCommands::finished, this, [this](bool ok) {
        m_status->setProgress(0);
        m_status->showProgress(false);
        // A save that closing asked for: the window goes once the file is written.
        if (std::exchange(m_closeAfterSave, false) && ok)
            QTimer::singleShot(0, this, &QWidget::close);
    });
    connect(m_files, &FileCommands::recentFilesChanged, this,
            [this] { m_actions->setRecentFiles(m_files->recentFiles()); });
    connect(m_actions, &MainActions::recentFileChosen, this, [this](const QString& path) {
        if (!busy())
            m_files->openFile(path);
    });
    m_actions->setRecentFiles(m_files->recentFiles());
    setAcceptDrops(true);
}

void CQD17Dlg::setUpProductionCommands()
{
    m_production = new ProductionCommands(*this);
    m_production->setMessage([this](QMessageBox::Icon icon, const QString& message) { ask(icon, message); });
    m_production->setQuestion([this](const QString& question) {
        return ask(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    connect(m_production, &ProductionCommands::statusText, this, &CQD17Dlg::showFileStatus);
    connect(m_production, &ProductionCommands::projectChanged, this, [this] {
        m_actions->setProjectOpen(m_production->project().has_value());
        updateTitle();
    });
    connect(m_production, &ProductionCommands::recentProjectsChanged, this,
            [this] { m_actions->setRecentProjects(m_production->recentProjects()); });
    connect(m_actions, &MainActions::recentProjectChosen, this, [this](const QString& path) {
        if (!busy())
            m_production->openProjectFile(path);
    });
    // A log line that could not be stored is said beside the operation's result, which stays.
    connect(m_production, &ProductionCommands::logFailed, this, [this](const QString& error) {
        QString shown = m_status->paneText(CStatusBarWithProgress::ResultPane);
        QString note = text("IDS_LOG_FAILED");
        if (note.isEmpty()) // a language folder older than the key
            note = englishText("IDS_LOG_FAILED");
        note.replace(QLatin1String("%s"), error);
        if (!shown.isEmpty())
            shown += QLatin1String("  ");
        m_status->setPaneText(CStatusBarWithProgress::ResultPane, shown + note, true);
    });
    connect(m_production, &ProductionCommands::productionLocked, this, &CQD17Dlg::setProductionLocked);
    m_actions->setRecentProjects(m_production->recentProjects());
}

void CQD17Dlg::setProductionLocked(bool locked)
{
    m_productionLocked = locked;
    m_actions->setLocked(locked);
    setControlsEnabled(!busy());
}

void CQD17Dlg::setAutoSequence(const QStringList& steps)
{
    m_autoSequence = steps;
    if (m_session.isOpen())
        m_session.engine().setAutoSequence(steps);
}

void CQD17Dlg::updateTitle()
{
    QString title = m_options.session.simulate ? baseTitle() + QLatin1Char(' ') + text("IDS_TITLE_SIMULATED")
                                               : baseTitle();
    if (const auto& project = m_production->project())
        title = project->name + QLatin1String(" - ") + title;
    setWindowTitle(title);
    setAccessibleName(windowTitle());
}

void CQD17Dlg::showFileStatus(const QString& shown)
{
    // The file's texts share the result pane with the operations' ones; an empty text (a
    // cancelled or refused command) puts back what the pane said before.
    if (!shown.isEmpty())
        m_status->setPaneText(CStatusBarWithProgress::ResultPane, shown, true);
    else if (m_session.isOpen() && m_session.engine().lastStatusCode() != 0)
        m_session.engine().showStatus(0);
    else if (!m_session.isOpen() || !m_session.connection().connected())
        m_status->setPaneText(CStatusBarWithProgress::ResultPane, text("IDS_DEVICE_NC"), true);
}

void CQD17Dlg::showFileProgress(quint64 done, quint64 total)
{
    m_status->showProgress(true);
    m_status->setProgress(total == 0 ? 0 : int(done * 100 / total));
}

void CQD17Dlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (!busy() && !m_files->isBusy() && !droppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CQD17Dlg::dropEvent(QDropEvent* event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty() || busy())
        return;
    event->acceptProposedAction();
    // After the drop has ended: the source is not kept waiting on the questions and dialogs.
    QTimer::singleShot(0, this, [this, path] {
        if (!busy())
            m_files->openFile(path);
    });
}

void CQD17Dlg::deferredInit()
{
    const QString sound = m_settings.read(QStringLiteral("Setting"), QStringLiteral("Sound"));
    m_soundEnabled = sound.isEmpty() || sound == QLatin1String("1");
    m_panel->setShowOtp(m_settings.read(QStringLiteral("Setting"), QStringLiteral("ShowOTP")) ==
                        QLatin1String("1"));

    const QString path = m_options.cataloguePath.isEmpty() ? findDataFile(QStringLiteral("device.dat"))
                                                           : m_options.cataloguePath;
    if (!m_catalogue.loadCatalogue(path) || m_catalogue.count() == 0)
        ask(QMessageBox::Warning, text("IDS_CATALOGUE_ERROR") + QLatin1String("\n\n") + path);
    m_panel->loadCatalogue();
    m_panel->restoreRecent();

    openSession();
    if (m_options.session.simulate && !m_session.isOpen())
        return; // bad options: main reports them

    fitToScreen(kFrameGuess);
    show();
    // Once the window manager has framed the window its real frame is known: fit again if the
    // guess was short of it.
    QTimer::singleShot(0, this, [this] {
        const QRect available = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
        if (!available.contains(frameGeometry()))
            fitToScreen(QMargins(geometry().left() - frameGeometry().left(),
                                 geometry().top() - frameGeometry().top(),
                                 frameGeometry().right() - geometry().right(),
                                 frameGeometry().bottom() - geometry().bottom()));
    });
    m_ready = true;
    emit ready();
    // FILE from the command line (the desktop's Open With): as a dropped file, once the window is up.
    if (const QString given = m_options.openFile; !given.isEmpty()) {
        QTimer::singleShot(0, this, [this, given] {
            if (busy())
                return;
            if (QFileInfo(given).suffix().compare(QLatin1String("upf"), Qt::CaseInsensitive) != 0)
                m_files->openFile(given);
            else if (m_extras)
                m_extras->startFirmwareUpdate(given);
        });
    }
}

void CQD17Dlg::openSession()
{
    QString error;
    bool badOption = false;
    if (!m_session.open(m_options.session, m_catalogue, m_panel->currentChip(), m_buffer.dataBuffer(),
                        m_texts.get(), &error, &badOption)) {
        if (badOption || m_options.session.simulate) {
            emit badOptions(error);
            return;
        }
        ask(QMessageBox::Warning, error); // no programmer this run; the window stays usable
        return;
    }
    OperationEngine& engine = m_session.engine();
    m_sound = WindowExtras::makeSoundPlayer();
    engine.setBufferModel(&m_buffer);
    m_compare->setEngine(&engine);
    engine.setSoundPlayer(m_sound.get());
    engine.setSoundEnabled(m_soundEnabled);
    engine.setAutoSequence(m_autoSequence);
    engine.setCurrentChip(m_panel->currentChip());
    engine.setIncludeOtp(m_panel->includeOtp());
    // Before an encoder part is written its serial is reserved in the settings (the part is not
    // written when that fails); after it was written and read back equal the next serial is shown
    // and built into the buffer before the result is.
    engine.setEncoderWriteStartingHook([this](QString* reason) {
        CHopDlg* page = m_panel->encoderPage();
        return !page || !m_panel->encoderPageShown() || page->reserveSerial(reason);
    });
    engine.setEncoderWrittenHook([this] {
        if (CHopDlg* page = m_panel->encoderPage(); page && m_panel->encoderPageShown())
            page->partWritten();
    });
    connect(&engine, &OperationEngine::progress, this, &CQD17Dlg::showProgress, Qt::BlockingQueuedConnection);
    connect(&engine, &OperationEngine::controlsEnabledChanged, this, &CQD17Dlg::setControlsEnabled);
    connect(&engine, &OperationEngine::statusShown, this, [this](quint32, const QString& shown) {
        if (!shown.isEmpty())
            m_status->setPaneText(CStatusBarWithProgress::ResultPane, shown);
    });
    connect(&engine, &OperationEngine::operationCompleted, this, &CQD17Dlg::onOperationCompleted);
    connect(&engine, &OperationEngine::chipDetected, this,
            [this](const ChipDetectionResult& result) { m_panel->showDetection(result); });
    connect(&m_session.connection(), &ConnectionController::connectionChanged, this,
            &CQD17Dlg::onConnectionChanged);

    m_extras = std::make_unique<WindowExtras>();
    m_extras->setUpFirmwareUpdate(m_session, *m_status, *m_texts, this, [this] { onOperationCompleted(); });
    if (SimulatedProgrammer* sim = m_session.simulator()) {
        m_simulatorMenu = qobject_cast<SimulatorMenu*>(m_extras->addSimulatorMenu(
            menuBar(), m_actions->helpMenu(), *sim, m_catalogue, [this] { return m_panel->currentChip(); },
            this));
        if (m_simulatorMenu) {
            m_simulatorMenu->applyLanguage(*m_texts);
            m_simulatorMenu->followConnection(m_session.connection());
        }
    }
    m_production->sessionOpened();
    m_session.connection().start(!m_options.session.simulate);
}

QWidget* CQD17Dlg::editorArea() const
{
    return m_editor;
}

QString CQD17Dlg::baseTitle() const
{
    const QString title = m_texts->languageString(QStringLiteral("IDD_102"), QStringLiteral("IDD_102_Title"));
    return title.isEmpty() ? QLatin1String(kBuiltInTitle) : title;
}

QString CQD17Dlg::text(const char* key) const
{
    return specialString(m_texts.get(), key);
}

QMessageBox::StandardButton CQD17Dlg::ask(QMessageBox::Icon icon, const QString& message,
                                          QMessageBox::StandardButtons buttons)
{
    return m_asker(this, icon, baseTitle(), message, buttons);
}

bool CQD17Dlg::busy()
{
    if (m_extras && m_extras->firmwareRunning())
        return true;
    return m_session.isOpen() && m_session.engine().busy();
}

void CQD17Dlg::applyLanguage(const QString& name)
{
    if (name.isEmpty() && !m_options.language.isEmpty())
        m_texts->selectLanguage(m_options.language, false);
    else
        m_texts->selectLanguage(name);
    applyQtBaseTranslation(*m_texts);
    translateDialog(this, *m_texts, 102);
    updateTitle();
    // The drop-downs by their place in menu 129 (a Simulator menu between them keeps no number).
    const QList<QMenu*> menus = m_actions->menus();
    for (qsizetype i = 0; i < menus.size(); ++i) {
        const QString title =
            m_texts->languageString(QStringLiteral("MENU_129"), QStringLiteral("MENU_129_%1").arg(i));
        if (!title.isEmpty())
            menus[i]->setTitle(title);
        translateMenu(menus[i], *m_texts, 129);
    }
    // The production items take their texts from the special strings.
    static const std::pair<int, const char*> kProductionItems[] = {
        {cmd::NewProject, "IDS_MENU_NEW_PROJECT"},   {cmd::OpenProject, "IDS_MENU_OPEN_PROJECT"},
        {cmd::SaveProject, "IDS_MENU_SAVE_PROJECT"}, {cmd::SaveProjectAs, "IDS_MENU_SAVE_PROJECT_AS"},
        {cmd::Production, "IDS_MENU_PRODUCTION"},    {cmd::OperationLog, "IDS_MENU_OPERATION_LOG"},
    };
    for (const auto& [id, key] : kProductionItems)
        if (const QString item = text(key); !item.isEmpty())
            m_actions->action(id)->setText(item);
    translateToolbar(m_actions->toolBar(), *m_texts);
    for (QAction* a : m_actions->toolBar()->actions()) {
        if (QWidget* button = m_actions->toolBar()->widgetForAction(a))
            button->setAccessibleName(QString(a->text()).remove(QLatin1Char('&')));
    }
    m_actions->markLanguage(m_texts->languageName());
    showPrompt(0);
    if (m_session.isOpen() && m_session.engine().lastStatusCode() != 0)
        m_session.engine().showStatus(0); // again, in the new language, without its sound
    else if (!m_session.isOpen() || !m_session.connection().connected())
        m_status->setPaneText(CStatusBarWithProgress::ResultPane, text("IDS_DEVICE_NC"));
    refreshChecksum();
    m_panel->applyLanguage();
    if (const QString device =
            m_texts->languageString(QStringLiteral("IDD_102"), QStringLiteral("IDD_102_1006"));
        !device.isEmpty())
        m_deviceColumn->setAccessibleName(device);
    m_editor->applyLanguage();
    m_inspector->applyLanguage();
    if (m_simulatorMenu)
        m_simulatorMenu->applyLanguage(*m_texts);
    // Dialogs open at the time translate themselves again on this event.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != this && top->isVisible()) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(top, &change);
        }
    }
}

void CQD17Dlg::showPrompt(int id)
{
    if (busy())
        return; // while an operation runs, highlighting changes nothing
    static const int kPrompted[] = {cmd::UpdateFirmware,
                                    cmd::About,
                                    cmd::Swap,
                                    cmd::Option,
                                    cmd::CheckForUpdates,
                                    cmd::Auto,
                                    cmd::Erase,
                                    cmd::Write,
                                    cmd::Read,
                                    cmd::Verify,
                                    cmd::Fill,
                                    cmd::Exit,
                                    cmd::Contents,
                                    cmd::SelfCheck,
                                    cmd::Goto,
                                    cmd::Open,
                                    cmd::Save,
                                    cmd::EditOptions,
                                    cmd::Checksums,
                                    cmd::BlankCheck,
                                    cmd::CompareWithFile,
                                    cmd::CompareWithChip,
                                    cmd::NextDifference,
                                    cmd::PreviousDifference,
                                    cmd::Undo,
                                    cmd::Redo,
                                    cmd::Cut,
                                    cmd::Copy,
                                    cmd::Paste,
                                    cmd::SelectAll,
                                    cmd::SelectRange,
                                    cmd::Find,
                                    cmd::FindNext,
                                    cmd::FindPrevious,
                                    cmd::Replace,
                                    cmd::Export,
                                    cmd::ValueInspector};
    QString prompt;
    if (std::find(std::begin(kPrompted), std::end(kPrompted), id) != std::end(kPrompted))
        prompt =
            m_texts->languageString(QStringLiteral("MENU_129_TIP"), QStringLiteral("MENU_129_%1").arg(id));
    else
        prompt = text("IDS_IDLEMESSAGE");
    m_status->setPaneText(CStatusBarWithProgress::PromptPane, prompt, true);
}

void CQD17Dlg::updateClock()
{
    m_status->setPaneText(CStatusBarWithProgress::ClockPane,
                          QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

void CQD17Dlg::refreshChecksum()
{
    const QString label = m_texts->languageString(QStringLiteral("SPECIAL_STRING"),
                                                  QStringLiteral("IDS_CHECKSUM"), QStringLiteral("Checksum"));
    m_status->setPaneText(CStatusBarWithProgress::ChecksumPane, formatChecksum(label, m_buffer.checksum()));
}

void CQD17Dlg::onChipApplied(const ChipRecord* chip, bool includeOtp)
{
    m_actions->setChipType(chip ? chip->typeName : QString());
    if (!m_session.isOpen())
        return;
    m_session.engine().setCurrentChip(chip);
    m_session.engine().setIncludeOtp(includeOtp);
    // Every simulated socket follows the chip chosen, except those the command line filled.
    const std::shared_ptr<ProgrammerBus>& bus = m_session.bus();
    for (int i = 0; bus && !m_options.session.simChip && i < bus->simulatorCount(); ++i) {
        if (m_options.session.simChipAt.count(i + 1) != 0)
            continue;
        QString error; // a simulator without the call keeps its chip
        WindowExtras::setSocketChip(*bus->simulatorAt(i), chip, &error);
    }
}

void CQD17Dlg::onConnectionChanged(bool connected)
{
    m_actions->setDeviceConnected(connected);
    m_session.engine().showStatus(connected ? 2 : 1);
}

void CQD17Dlg::setControlsEnabled(bool enabled)
{
    m_actions->setCommandsEnabled(enabled);
    enabled = enabled && !m_productionLocked;
    m_panel->setControlsEnabled(enabled);
    // The worker reads and writes the buffer: no edits until it has ended.
    m_editor->setReadOnly(!enabled);
    m_editor->setEnabled(enabled);
    refreshEditCommands();
    if (enabled)
        showPrompt(0);
}

void CQD17Dlg::showProgress(ProgressStage stage, quint64 done, quint64 total)
{
    if (stage == ProgressStage::Idle) {
        m_status->setProgress(0);
        m_status->showProgress(false);
        return;
    }
    const QString stageName = stageText(stage, m_texts.get());
    if (m_status->paneText(CStatusBarWithProgress::ResultPane) != stageName)
        m_status->setPaneText(CStatusBarWithProgress::ResultPane, stageName, true);
    m_status->showProgress(true);
    m_status->setProgress(total == 0 ? 0 : int(done * 100 / total));
}

void CQD17Dlg::onOperationCompleted()
{
    // Looked at once the engine has finished reporting, when it is idle for certain.
    QTimer::singleShot(0, this, [this] {
        if (m_closeWhenIdle && !busy())
            close();
    });
}

void CQD17Dlg::runCommand(int id)
{
    if (id != cmd::ToolStop && busy())
        return;
    OperationEngine* engine = m_session.isOpen() ? &m_session.engine() : nullptr;
    // Every programmer command needs a connected programmer; without one it does nothing.
    const bool connected = engine && engine->connected();
    switch (id) {
    case cmd::Auto:
    case cmd::ToolAuto:
        if (connected)
            engine->autoProgram();
        break;
    case cmd::Erase:
    case cmd::ToolErase:
        if (connected)
            engine->erase();
        break;
    case cmd::Write:
    case cmd::ToolWrite:
        if (connected)
            engine->write();
        break;
    case cmd::Read:
    case cmd::ToolRead:
        if (connected)
            engine->read();
        break;
    case cmd::Verify:
    case cmd::ToolVerify:
        if (connected)
            engine->verify();
        break;
    case cmd::SelfCheck:
        if (connected)
            engine->selfCheck();
        break;
    case cmd::BlankCheck:
        m_compare->blankCheck();
        break;
    case cmd::CompareWithFile:
        m_compare->compareWithFile();
        break;
    case cmd::CompareWithChip:
        m_compare->compareWithChip();
        break;
    case cmd::NextDifference:
    case cmd::PreviousDifference:
        m_compare->goToDifference(id == cmd::NextDifference);
        break;
    case cmd::ToolStop:
        stopRunning(false, false);
        break;
    case cmd::Exit:
        close();
        break;
    case cmd::Contents:
        WindowExtras::openHelp(this);
        break;
    case cmd::About:
    case cmd::ToolAbout:
        WindowExtras::showAbout(*m_texts, this);
        break;
    case cmd::ToolDevice:
        WindowExtras::showDeviceInfo(m_session.isOpen() ? m_session.connection().state()
                                                        : ConnectionController::State{},
                                     *m_texts, this);
        break;
    case cmd::Open:
    case cmd::ToolOpen:
        m_files->open();
        break;
    case cmd::Save:
    case cmd::ToolSave:
        m_files->save();
        break;
    case cmd::Fill:
    case cmd::ToolFill:
        m_editor->fillDialog();
        break;
    case cmd::Swap:
    case cmd::ToolSwap:
        m_editor->swapBytes();
        break;
    case cmd::Goto:
        m_editor->goToDialog();
        break;
    case cmd::Undo:
        m_editor->undo();
        break;
    case cmd::Redo:
        m_editor->redo();
        break;
    case cmd::Copy:
        m_editor->copy();
        break;
    case cmd::Paste:
        m_editor->paste();
        break;
    case cmd::SelectAll:
        m_editor->selectAll();
        break;
    case cmd::Find:
        m_editor->find();
        break;
    case cmd::FindNext:
        m_editor->findNextCommand();
        break;
    case cmd::FindPrevious:
        m_editor->findPreviousCommand();
        break;
    case cmd::Replace:
        m_editor->replaceDialog();
        break;
    case cmd::SelectRange:
        m_editor->selectRangeDialog();
        break;
    case cmd::Export:
        m_editor->exportDialog();
        break;
    case cmd::ValueInspector:
        setValueInspectorShown(!m_inspector->isVisibleTo(this));
        m_settings.write(QStringLiteral("Edit"), QStringLiteral("ValueInspector"),
                         m_inspector->isVisibleTo(this) ? QStringLiteral("1") : QStringLiteral("0"));
        break;
    case cmd::Cut:
        break; // the buffer's length is fixed; the item is never on
    case cmd::Checksums: {
        CChecksumDlg dialog(m_buffer, m_editor->selectionStart(), m_editor->selectionLength(), *m_texts,
                            this);
        dialog.exec();
        break;
    }
    case cmd::EditOptions:
        showEditOptions(*m_editor, *m_texts, this);
        break;
    case cmd::UpdateFirmware:
        if (!m_extras || !m_extras->startFirmwareUpdate())
            notAvailable();
        break;
    case cmd::CheckForUpdates: {
        // The firmware can be checked only while a programmer is connected and has told its version.
        CUpdateDlg dialog(nullptr, connected ? m_session.connection().state().programmerVersion : QString(),
                          *m_texts, this);
        dialog.exec();
        break;
    }
    case cmd::ToolPinout: {
        CPinoutDlg dialog(m_panel->currentChip(), *m_texts, this);
        dialog.exec();
        break;
    }
    case cmd::Option:
        openOptions();
        break;
    case cmd::NewProject:
        m_production->newProject();
        break;
    case cmd::OpenProject:
        m_production->openProject();
        break;
    case cmd::SaveProject:
        m_production->saveProject();
        break;
    case cmd::SaveProjectAs:
        m_production->saveProjectAs();
        break;
    case cmd::Production:
        m_production->startProduction();
        break;
    case cmd::OperationLog:
        m_production->openOperationLog();
        break;
    default:
        notAvailable();
        break;
    }
}

void CQD17Dlg::openChipSearch()
{
    CChipSelectDlg dialog(m_catalogue, *m_texts, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (const ChipRecord* chip = dialog.selectedChip())
        m_panel->selectChip(chip->typeName, chip->manufacturer, chip->chipName);
}

void CQD17Dlg::openOptions()
{
    COptionDlg dialog(m_settings, *m_texts, this);
    auto* editPage = new COptionHexEditPage(*m_editor, *m_texts);
    dialog.addPage(editPage, m_texts->languageString(QStringLiteral("SPECIAL_STRING"),
                                                     QStringLiteral("IDS_OPTION_HEXEDIT_PAGE"),
                                                     QStringLiteral("Edit")));
    connect(&dialog, &COptionDlg::autoSequenceChanged, this, &CQD17Dlg::setAutoSequence);
    auto* productionPage = new ProductionOptionPage(*m_texts);
    const QString pageTitle = text("IDS_PRODUCTION_PAGE");
    dialog.addPage(productionPage, pageTitle.isEmpty() ? englishText("IDS_PRODUCTION_PAGE") : pageTitle);
    connect(productionPage, &ProductionOptionPage::applied, m_production,
            &ProductionCommands::reconnectStore);
    connect(&dialog, &COptionDlg::soundChanged, this, [this](bool on) {
        m_soundEnabled = on;
        if (m_session.isOpen())
            m_session.engine().setSoundEnabled(on);
    });
    connect(&dialog, &COptionDlg::showOtpChanged, this, [this](bool on) {
        // Hiding the OTP controls also drops an included OTP area from the buffer.
        if (!on && m_panel->includeOtp())
            m_panel->clearIncludeOtp();
        m_panel->setShowOtp(on);
    });
    dialog.exec();
}

void CQD17Dlg::detect()
{
    if (busy() || !m_session.isOpen() || !m_session.engine().connected())
        return;
    m_session.engine().detectChip(m_catalogue);
}

void CQD17Dlg::notAvailable()
{
    ask(QMessageBox::Information, text("IDS_NOT_AVAILABLE"));
}

void CQD17Dlg::escapePressed()
{
    if (busy())
        stopRunning(false, true);
    else
        close();
}

void CQD17Dlg::stopRunning(bool thenClose, bool askFirst)
{
    if (m_extras && m_extras->firmwareRunning()) {
        if (m_extras->firmwareDownloading()) {
            ask(QMessageBox::Information, text("IDS_FIRMWARE_BUSY"));
            return;
        }
        if (askFirst && ask(QMessageBox::Question, text(thenClose ? "IDS_ASK_STOP_CLOSE" : "IDS_ASK_STOP"),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        m_closeWhenIdle = thenClose;
        m_extras->cancelFirmwareWait();
        onOperationCompleted();
        return;
    }
    if (!m_session.isOpen() || !m_session.engine().busy())
        return;
    // A press of Stop is the question already answered; Escape and closing ask.
    if (askFirst) {
        if (ask(QMessageBox::Question, text(thenClose ? "IDS_ASK_STOP_CLOSE" : "IDS_ASK_STOP"),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    if (!m_session.engine().busy()) { // it ended while the question was open
        if (thenClose)
            QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    m_closeWhenIdle = thenClose;
    m_session.engine().cancel();
}

void CQD17Dlg::closeEvent(QCloseEvent* event)
{
    if (busy()) {
        event->ignore();
        if (!m_closeWhenIdle)
            stopRunning(true, true);
        return;
    }
    if (!mayDiscardEdits()) {
        event->ignore();
        return;
    }
    m_closing = true;
    m_clock.stop();
    if (m_session.isOpen())
        m_session.connection().stop();
    event->accept();
}

bool CQD17Dlg::mayDiscardEdits()
{
    if (m_closeAfterSave)
        return false; // the save this question started still runs
    if (!m_files->hasUnsavedEdits() || !askBeforeDiscardingEdits(m_settings))
        return true;
    switch (ask(QMessageBox::Warning, text("IDS_CLOSE_UNSAVED"),
                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel)) {
    case QMessageBox::Discard:
        return true;
    case QMessageBox::Save: {
        // Saved off the window's thread: the window closes once the file is written (see
        // setUpFileCommands); a cancelled chooser or a failed save keeps it open. While another
        // file command runs, Save is refused (with its status text) and nothing waits to close.
        const bool idle = !m_files->isBusy();
        m_files->save();
        m_closeAfterSave = idle && m_files->isBusy();
        return false;
    }
    default:
        return false;
    }
}

void CQD17Dlg::setUpEditCommands()
{
    const auto refresh = [this] { refreshEditCommands(); };
    connect(m_editor, &CHexEditCtrl::undoStateChanged, this, refresh);
    connect(m_editor, &CHexEditCtrl::caretMoved, this, refresh);
    connect(m_editor, &CHexEditCtrl::bufferChanged, this, refresh);
    connect(&m_buffer, &BufferModel::reset, this, refresh);
    // The clipboard is asked only when it changes or the menu opens: on X11 asking another
    // program for its formats is a round trip.
    const auto readClipboard = [this] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        m_clipboardHasData =
            mime && (mime->hasFormat(QLatin1String(ClipboardCodec::kBinaryMimeType)) || mime->hasText());
        refreshEditCommands();
    };
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, readClipboard);
    connect(m_actions, &MainActions::editMenuAboutToShow, this, readClipboard);
    readClipboard();
}

void CQD17Dlg::refreshEditCommands()
{
    EditorState state;
    state.hasBuffer = m_buffer.size() > 0;
    state.editable = !m_editor->isReadOnly();
    state.hasSelection = m_editor->selectionLength() > 0;
    state.canUndo = m_editor->undoStack().canUndo();
    state.canRedo = m_editor->undoStack().canRedo();
    state.clipboardHasData = m_clipboardHasData;
    m_actions->setEditorState(state);
}

void CQD17Dlg::setValueInspectorShown(bool shown)
{
    m_inspector->setVisible(shown);
    if (QAction* item = m_actions->action(cmd::ValueInspector))
        item->setChecked(shown);
}

void CQD17Dlg::fitToScreen(const QMargins& frame)
{
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    // The inspector comes on top of the editor's own width, not out of it.
    const int inspectorWidth = m_inspector->isVisibleTo(this) ? m_inspector->sizeHint().width() : 0;
    const QSize preferred(kClientSize.width() + inspectorWidth,
                          kClientSize.height() + menuBar()->sizeHint().height() +
                              m_actions->toolBar()->sizeHint().height() + m_status->sizeHint().height());
    const WindowFit fit = fitWindow(shownOn->availableGeometry(), preferred, minimumSizeHint(), frame);
    setMinimumSize(fit.minimum);
    resize(fit.size);
    move(fit.position);
}

bool CQD17Dlg::event(QEvent* event)
{
    // Menu prompts go to pane 0 (showPrompt); Qt's own status tips would hide the panes.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

} // namespace kq
