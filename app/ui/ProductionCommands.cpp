/*
 * Drives project files and production runs for the main window: it builds a project from the
 * window's state, writes and reads project files, and applies a project it has read to the chip
 * panel, the encoder settings, the buffer and the Auto steps. Reading a project and building its
 * image run on a worker through runOffThread, and the answer comes back on the window's thread,
 * where the busy checks are made again before anything changes. Starting production first lists
 * the programmer bus on a worker, then opens either a single ProductionRun window or GangRun
 * tiles; the production window's destruction ends the run and unlocks the main window. A
 * StoreClient and an OperationRecorder writing into it do the logging, and reconnectStore drops
 * the recorder before the store. Every modal interaction goes through a function member that the
 * constructor fills and the setters replace.
 */
#include "app/ui/ProductionCommands.h"

#include "app/ConnectionController.h"
#include "app/GangRun.h"
#include "app/OperationRecorder.h"
#include "app/ProductionRun.h"
#include "app/ProgrammerBus.h"
#include "app/StoreClient.h"
#include "app/ui/CQD17Dlg.h"
#include "catalogue/ui/CChipInfoDlg.h"
#include "encoder/EncoderParams.h"
#include "encoder/ui/CHopDlg.h"
#include "files/ui/FileCommands.h"
#include "production/ProductionSettings.h"
#include "production/ui/OffThread.h"
#include "app/ui/GangWindow.h"
#include "app/ui/OperationLogWindow.h"
#include "app/ui/ProductionWindow.h"
#include "production/ui/ProjectDialog.h"
#include "settings/CMultiLanguage.h"
#include "settings/OptionSettings.h"
#include "settings/SpecialStrings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kq {
namespace {

// Settings section of the recent projects list, read and written as the keys File0 to File7.
const QString kRecentSection = QStringLiteral("RecentProjects");
// rememberProject writes every one of these keys and blanks those past the end of the list, so an
// entry pushed out of the list also goes from the settings.
constexpr int kMaxRecent = 8;

// The encoder fields applyProject copies from a project into the chip's settings section before
// the encoder page reloads that section.
constexpr EncoderField kEncoderFields[] = {
    EncoderField::ManuCode,   EncoderField::Seed,         EncoderField::Serial,       EncoderField::Sync,
    EncoderField::KeygenType, EncoderField::AutoIncrease, EncoderField::AutoShutdown, EncoderField::BaudRate,
    EncoderField::TripPoint,  EncoderField::MinFourTx,
};

} // namespace

// The defaults show the platform file dialogs and run the project dialog modally; the default
// message shows nothing and the default question answers no until setMessage and setQuestion
// replace them.
ProductionCommands::ProductionCommands(CQD17Dlg& window) : QObject(&window), m_window(window)
{
    // Neither dialog is given a start directory or a caption; save chooses the save variant.
    m_chooseFile = [](QWidget* parent, bool save, const QString& filter) {
        return save ? QFileDialog::getSaveFileName(parent, QString(), QString(), filter)
                    : QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    };
    m_runDialog = [](ProjectDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    m_message = [](QMessageBox::Icon, const QString&) {};
    m_ask = [](const QString&) { return false; };
    // Builds the store from the settings, and the recorder too when the window's session is
    // already open.
    reconnectStore();
}

ProductionCommands::~ProductionCommands()
{
    // Calling it a second time finds the windows and the runs already gone.
    shutdown();
}

QString ProductionCommands::text(const char* key) const
{
    // A language folder written by an older version lacks these keys: English stands in.
    const QString shown = specialString(&m_window.texts(), key);
    return shown.isEmpty() ? englishText(key) : shown;
}

void ProductionCommands::shutdown()
{
    // Read by the gang window's destroyed handler, which then leaves the window's connection
    // released.
    m_shuttingDown = true; // the session ends: a gang's window that goes gives nothing back
    // Deleting the production window runs its destroyed handler, which resets m_run or m_gang and
    // emits productionLocked(false); data() is null when no window is open. The windows go before
    // the runs they refer to.
    delete m_productionWindow.data();
    delete m_logWindow.data();
    m_run.reset();
    m_gang.reset();
    // The store stays: only reconnectStore or the destructor replaces it.
    m_recorder.reset();
    m_shuttingDown = false;
}

void ProductionCommands::reconnectStore()
{
    // The recorder was built on a reference to the store, so it goes before the store does.
    m_recorder.reset();
    m_store.reset(); // its queued log lines are written first
    // The station is read here and handed to each recorder sessionOpened builds.
    m_station = ProductionSettings::effectiveStationName();
    m_store = std::make_unique<StoreClient>(ProductionSettings::effectiveStoreUri());
    // With no open session the recorder is built later, when the window calls sessionOpened.
    if (m_window.session().isOpen())
        sessionOpened();
}

void ProductionCommands::sessionOpened()
{
    Session& session = m_window.session();
    // The recorder logs the session's operations on this buffer into the current store under this
    // station's name.
    m_recorder = std::make_unique<OperationRecorder>(session.engine(), session.connection(),
                                                     m_window.buffer().dataBuffer(), *m_store, m_station);
    // Logs are marked simulated when the session runs on a simulator.
    m_recorder->setSimulated(session.simulator() != nullptr);
    // Only the project's file name is logged, and nothing when no project is open.
    m_recorder->setProject(m_project ? QFileInfo(m_path).fileName() : QString());
    // A failed log line is passed on as this object's own logFailed.
    connect(m_recorder.get(), &OperationRecorder::logFailed, this, &ProductionCommands::logFailed);
}

QStringList ProductionCommands::recentProjects() const
{
    QStringList list;
    // Empty keys and repeated paths are skipped: File0=a, File1=empty, File2=a, File3=b gives [a,
    // b].
    for (int i = 0; i < kMaxRecent; ++i) {
        const QString path = m_window.settings().read(kRecentSection, QStringLiteral("File%1").arg(i));
        if (!path.isEmpty() && !list.contains(path))
            list << path;
    }
    return list;
}

void ProductionCommands::rememberProject(const QString& path)
{
    // Moves the path to the front: [a, b, c] with b gives [b, a, c], written as File0=b, File1=a,
    // File2=c and File3 to File7 empty. With eight entries and a new path, the ninth entry is not
    // written.
    QStringList list = recentProjects();
    list.removeAll(path);
    list.prepend(path);
    for (int i = 0; i < kMaxRecent; ++i)
        m_window.settings().write(kRecentSection, QStringLiteral("File%1").arg(i),
                                  i < list.size() ? list.at(i) : QString());
    emit recentProjectsChanged();
}

// The name starts as the chip's name and the open project's name and serial replace it; the image
// is the first of the recent files, left without its hash.
Project ProductionCommands::projectFromWindow() const
{
    Project p;
    DeviceSelectionPanel& panel = m_window.panel();
    if (const ChipRecord* chip = panel.currentChip()) {
        p.chipType = chip->typeName;
        p.chipManufacturer = chip->manufacturer;
        p.chipName = chip->chipName;
        p.name = chip->chipName;
    }
    if (m_project) {
        p.name = m_project->name;
        p.serial = m_project->serial;
    }
    FileCommands& files = m_window.fileCommands();
    // value(0) gives an empty string when there are no recent files, and then the project has no
    // image.
    if (const QString image = files.recentFiles().value(0); !image.isEmpty()) {
        ProjectImage first;
        first.path = image; // its SHA-256 is computed by the dialog, off the window's thread
        p.images.push_back(first);
    }
    p.bufferSetting.fillEnabled = files.fillEnabled();
    p.bufferSetting.fillValue = files.fillValue();
    p.autoSteps = m_window.autoSequence();
    p.includeOtp = panel.includeOtp();
    // Encoder parameters are taken only while the encoder page is shown and exists.
    if (panel.encoderPageShown() && panel.encoderPage())
        p.encoder = panel.encoderPage()->params();
    return p;
}

void ProductionCommands::newProject()
{
    // Nothing is done while a project is being read or the window runs an operation.
    if (m_opening || m_window.busy())
        return;
    ProjectDialog dialog(&m_window.texts(), &m_window);
    dialog.setProject(projectFromWindow());
    if (!m_runDialog(dialog))
        return;
    QString error;
    // A project the dialog refuses ends the command without writing anything.
    const std::optional<Project> made = dialog.project(&error);
    if (!made)
        return;
    const QString path =
        m_chooseFile(&m_window, true, text("IDS_PROJECT_FILES") + QStringLiteral(" (*.kqproj)"));
    if (path.isEmpty())
        return;
    // A name without a suffix gets the project suffix: "line4" becomes "line4.kqproj", while
    // "line4.bak" is kept as it is.
    const QString target = QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".kqproj") : path;
    if (!writeProject(target, *made, &error)) {
        m_message(QMessageBox::Warning, fillTexts(text("IDS_PROJECT_SAVE_FAILED"), {error}));
        return;
    }
    // The written file is read back, so a new project goes through the same checks and apply as
    // Open Project.
    openProjectFile(target);
}

void ProductionCommands::openProject()
{
    if (m_opening || m_window.busy())
        return;
    const QString path =
        m_chooseFile(&m_window, false, text("IDS_PROJECT_FILES") + QStringLiteral(" (*.kqproj)"));
    if (!path.isEmpty())
        openProjectFile(path);
}

void ProductionCommands::openProjectFile(const QString& path)
{
    // A busy window ignores the request without a word; a second opening while one is being read
    // gets a message instead.
    if (m_window.busy())
        return;
    if (m_opening) {
        m_message(QMessageBox::Information, text("IDS_PROJECT_BUSY"));
        return;
    }
    // Set until the reply runs; newProject and openProject refuse meanwhile.
    m_opening = true;
    // The catalogue does not change once loaded: the worker may look the chip up in it.
    const ChipCatalogue* catalogue = &m_window.catalogue();
    // What the worker hands back. With unknownChip the project is kept, so that the message can
    // name the chip.
    struct Answer
    {
        std::optional<Project> project;
        QByteArray image;
        QString error;
        bool unknownChip = false;
    };
    runOffThread<Answer>(
        this,
        [path, catalogue] {
            Answer answer;
            // On failure readProject fills the error, which the reply shows.
            answer.project = readProject(path, &answer.error);
            if (!answer.project)
                return answer;
            const Project& p = *answer.project;
            const ChipRecord* chip = catalogue->findChip(p.chipType, p.chipManufacturer, p.chipName);
            if (!chip) {
                answer.unknownChip = true;
                return answer;
            }
            if (p.encoder && p.images.empty())
                return answer; // the encoder page builds the image from the parameters
            // The image is built with the project's folder and the chip's operation length for the
            // project's OTP choice, which differs with includeOtp.
            std::optional<QByteArray> image =
                projectBufferImage(p, QFileInfo(path).absolutePath(),
                                   std::uint32_t(chip->operationLength(p.includeOtp)), &answer.error);
            // A failed image drops the project, so the reply shows the open failure with this
            // error.
            if (!image)
                answer.project.reset();
            else
                answer.image = std::move(*image);
            return answer;
        },
        [this, path](Answer answer) {
            // Cleared before any return, so every answer allows the next opening.
            m_opening = false;
            if (answer.unknownChip) {
                const Project& p = *answer.project;
                m_message(QMessageBox::Warning,
                          fillTexts(text("IDS_PROJECT_CHIP_UNKNOWN"),
                                    {QStringList{p.chipType, p.chipManufacturer, p.chipName}.join(
                                        QLatin1Char(' '))}));
                return;
            }
            if (!answer.project) {
                m_message(QMessageBox::Warning, fillTexts(text("IDS_PROJECT_OPEN_FAILED"), {answer.error}));
                return;
            }
            if (m_window.busy()) // an operation began meanwhile: nothing is changed under it
                return;
            // The project replaces the buffer: unsaved changes go only when the user says so.
            if (m_window.fileCommands().hasUnsavedEdits() && askBeforeDiscardingEdits(m_window.settings()) &&
                !m_ask(fillTexts(text("IDS_FILE_REPLACE_EDITS"), {QDir::toNativeSeparators(path)})))
                return;
            // Applied on the window's thread with the image the worker built.
            applyProject(path, *answer.project, answer.image);
        });
}

void ProductionCommands::applyProject(const QString& path, const Project& project, const QByteArray& image)
{
    DeviceSelectionPanel& panel = m_window.panel();
    if (!panel.selectChip(project.chipType, project.chipManufacturer, project.chipName))
        return; // checked against the catalogue before: not reached
    // OTP is changed only when it differs. Turning it on shows OTP and emits the chip info page's
    // own signal, so the panel reacts as to a click.
    if (project.includeOtp != panel.includeOtp()) {
        if (!project.includeOtp) {
            panel.clearIncludeOtp();
        } else {
            panel.setShowOtp(true);
            emit panel.chipInfoPage()->includeOtpClicked(true);
        }
    }
    // The parameters go into the chip's settings section first, the page reloads them from there,
    // and only then rebuilds its image.
    if (project.encoder && panel.encoderPage()) {
        const QString section = encoderSection(project.chipName);
        for (EncoderField field : kEncoderFields)
            storeEncoderField(m_window.settings(), section, *project.encoder, field);
        panel.encoderPage()->loadEncoderParams(section);
        panel.encoderPage()->rebuildEncoderImage();
    }
    // The buffer is written only when the image fills it exactly: a 4096-byte image into a
    // 4096-byte buffer is written at 0, any other size is not. An encoder project without images
    // brings an empty image, and the page's rebuilt image stays.
    if (!image.isEmpty() && quint64(image.size()) == m_window.buffer().size())
        m_window.buffer().write(0, image);
    m_window.setAutoSequence(project.autoSteps);
    m_project = project;
    // Kept absolute, so the recent list and the save path hold the same form of one file.
    m_path = QFileInfo(path).absoluteFilePath();
    if (m_recorder)
        m_recorder->setProject(QFileInfo(m_path).fileName());
    // Also emits recentProjectsChanged for the menu.
    rememberProject(m_path);
    emit projectChanged();
    emit statusText(fillTexts(text("IDS_PROJECT_OPENED"), {project.name}));
}

bool ProductionCommands::writeTo(const QString& path)
{
    QString error;
    // Callers check that a project is open before calling.
    if (!writeProject(path, *m_project, &error)) {
        m_message(QMessageBox::Warning, fillTexts(text("IDS_PROJECT_SAVE_FAILED"), {error}));
        return false;
    }
    emit statusText(fillTexts(text("IDS_PROJECT_SAVED"), {QDir::toNativeSeparators(path)}));
    return true;
}

void ProductionCommands::saveProject()
{
    if (!m_project)
        return;
    // A project never saved under a path goes to Save As.
    if (m_path.isEmpty())
        return saveProjectAs();
    writeTo(m_path);
}

void ProductionCommands::saveProjectAs()
{
    if (!m_project)
        return;
    QString path = m_chooseFile(&m_window, true, text("IDS_PROJECT_FILES") + QStringLiteral(" (*.kqproj)"));
    if (path.isEmpty())
        return;
    // The same suffix rule as New Project.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".kqproj");
    if (!writeTo(path))
        return;
    // The path changes only after the write succeeded; a failed write keeps the old path.
    m_path = QFileInfo(path).absoluteFilePath();
    rememberProject(m_path);
    emit projectChanged();
}

void ProductionCommands::startProduction()
{
    // Refused with no project, with a production window open, while the bus is still being listed,
    // or while the window is busy.
    if (!m_project || m_productionWindow || m_listingBus || m_window.busy())
        return;
    if (!m_window.session().isOpen() || !m_recorder) {
        m_message(QMessageBox::Warning, text("IDS_PROJECT_NEEDS_PROGRAMMER"));
        return;
    }
    // How many programmers are attached decides between the single window and the tiles; the
    // listing scans the bus, so it runs on a worker. The window is locked meanwhile.
    m_listingBus = true;
    // Locked before the worker starts. Every way out of the reply either opens a window, whose
    // destruction unlocks, or unlocks right there.
    emit productionLocked(true);
    // The worker holds its own shared pointer to the bus; no bus counts as no programmers.
    std::shared_ptr<ProgrammerBus> bus = m_window.session().bus();
    runOffThread<std::size_t>(
        this, [bus] { return bus ? bus->list().size() : std::size_t(0); },
        [this](std::size_t programmers) {
            m_listingBus = false;
            // Everything is checked again, since the project, the session or the window may have
            // changed while the bus was listed. Two or more programmers open the gang; zero or one
            // opens the single window.
            const bool opened = m_project && m_window.session().isOpen() && m_recorder && !m_window.busy() &&
                                (programmers > 1 ? openGang() : openSingle());
            if (!opened)
                emit productionLocked(false);
        });
}

bool ProductionCommands::openSingle()
{
    // A chip missing from the catalogue returns false, and startProduction unlocks.
    const ChipRecord* chip =
        m_window.catalogue().findChip(m_project->chipType, m_project->chipManufacturer, m_project->chipName);
    if (!chip)
        return false;
    m_run = std::make_unique<ProductionRun>(m_window.session().engine(), m_window.buffer().dataBuffer(),
                                            *m_store, *m_recorder, *m_project, m_path, *chip);
    auto* shown = new ProductionWindow(*m_run, m_project->name, &m_window.texts(), &m_window);
    // Closing deletes the window, and so does finishing; either way the QPointer becomes null and
    // the destroyed handler runs.
    shown->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to the main window only, so the main window takes no input meanwhile.
    shown->setWindowModality(Qt::WindowModal);
    connect(shown, &QDialog::finished, shown, &QObject::deleteLater);
    m_productionWindow = shown;
    connect(shown, &QObject::destroyed, this, [this] {
        // The run ends with its window: a part still running is stopped and its serial marked.
        m_run.reset();
        emit productionLocked(false);
    });
    shown->show();
    // Prepared after the window is shown and connected, so the window hears the run's prepared
    // signal.
    m_run->prepare();
    return true;
}

bool ProductionCommands::openGang()
{
    const ChipRecord* chip =
        m_window.catalogue().findChip(m_project->chipType, m_project->chipManufacturer, m_project->chipName);
    if (!chip)
        return false;
    // The gang opens a session of its own on every programmer, this window's one included: the
    // window's session lets go of it until production ends.
    Session& session = m_window.session();
    // Released before the gang is built, since the gang opens its own session on this programmer
    // too.
    session.connection().release();
    m_gang = std::make_unique<GangRun>(session.bus(), &m_window.texts(), *m_store, m_station, *m_project,
                                       m_path, *chip);
    m_gang->setUseHotplug(session.simulator() == nullptr); // as the window's own connection does
    auto* shown = new GangWindow(*m_gang, m_project->name, chip->chipName, &m_window.texts(), &m_window);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->setWindowModality(Qt::WindowModal);
    connect(shown, &QDialog::finished, shown, &QObject::deleteLater);
    m_productionWindow = shown;
    connect(shown, &QObject::destroyed, this, [this] {
        // The gang ends with its window (running parts stopped, their serials marked); then the
        // window's session takes its programmer back.
        m_gang.reset();
        // While shutting down, or with the session closed, the connection is left released.
        if (!m_shuttingDown && m_window.session().isOpen())
            m_window.session().connection().resume();
        emit productionLocked(false);
    });
    shown->show();
    // Started once the tiles are shown and connected to the gang.
    m_gang->start();
    return true;
}

void ProductionCommands::openOperationLog()
{
    // Only one log window at a time: a second call brings the open one forward.
    if (m_logWindow) {
        m_logWindow->raise();
        m_logWindow->activateWindow();
        return;
    }
    // Not modal: the log can stay open beside the main window.
    auto* shown = new OperationLogWindow(*m_store, &m_window.texts(), &m_window);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    connect(shown, &QDialog::finished, shown, &QObject::deleteLater);
    m_logWindow = shown;
    shown->show();
}

} // namespace kq
