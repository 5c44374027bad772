/*
 * Runs the dialog's update check and the download that may follow, through a CUpdate object whose
 * checked, downloadProgress and downloadFinished signals drive onChecked, onProgress and
 * onDownloadFinished. setState moves the dialog between Idle, Checking and Downloading and enables
 * the controls to match, and every path that ends a check or download goes back to Idle through
 * closingSteps. Questions, messages, the firmware file choice and revealing a saved file all go
 * through the replaceable members m_ask, m_tell, m_chooseFile and m_showFile. While the abort
 * question is open, m_asking is above zero, and results that arrive meanwhile are parked in
 * m_pendingCheck or m_pendingDownload and replayed by confirmAbort once the user has answered.
 */
#include "update/ui/CUpdateDlg.h"

#include "files/ui/CXFileDialog.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace kq {
namespace {

// Fills only the first "%s" and returns text without one unchanged, so nested calls fill
// placeholders in order: withArg(withArg("a %s b %s", x), y) gives "a x b y".
QString withArg(QString text, const QString& arg)
{
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, arg);
    return text;
}

QMessageBox::StandardButton askBox(QWidget* parent, const QString& caption, const QString& text,
                                   QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::Question, caption, text, buttons, parent);
    // Plain text keeps a path or a service message that holds markup characters from being shown
    // as rich text.
    box.setTextFormat(Qt::PlainText);
    // exec returns the clicked standard button as an int, which maps straight back to the enum.
    return QMessageBox::StandardButton(box.exec());
}

void messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString chooseFirmwareFile(QWidget* parent, const CMultiLanguage* texts, const QString& proposedName)
{
    CXFileDialog dialog(CXFileDialog::Save, texts, parent);
    dialog.setNameFilters({QStringLiteral("Update Files (*.upf)"), QStringLiteral("All Files (*)")});
    // A name typed without an extension gets ".upf" appended.
    dialog.setDefaultSuffix(QStringLiteral("upf"));
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // An empty string means nothing was chosen; startDownload then returns to Idle without
    // downloading.
    return dialog.selectedFiles().value(0);
}

} // namespace

// When no CUpdate is passed in, the dialog creates its own as a child, so it is deleted together
// with the dialog.
CUpdateDlg::CUpdateDlg(CUpdate* update, const QString& programmerVersion, const CMultiLanguage& texts,
                       QWidget* parent)
    : QDialog(parent), m_update(update ? update : new CUpdate(this)), m_texts(texts),
      m_programmerVersion(programmerVersion)
{
    setObjectName(QStringLiteral("updateDialog"));
    setControlId(this, kDialogNumber);
    setWindowTitle(QStringLiteral("Check For Updates"));

    // Every question, message box, file choice and file reveal below goes through these four
    // members, so replacing them changes that behaviour without touching the check and download
    // flow.
    m_ask = askBox;
    m_tell = messageBox;
    m_chooseFile = [this](QWidget* parentWidget, const QString& proposed) {
        return chooseFirmwareFile(parentWidget, &m_texts, proposed);
    };
    m_showFile = showInFileManager;

    m_software = new QRadioButton(QStringLiteral("Check For Software"), this);
    m_software->setObjectName(QStringLiteral("softwareRadio"));
    setControlId(m_software, IdSoftware);
    m_software->setChecked(true);
    m_firmware = new QRadioButton(QStringLiteral("Check For Firmware"), this);
    m_firmware->setObjectName(QStringLiteral("firmwareRadio"));
    setControlId(m_firmware, IdFirmware);
    // Firmware can only be checked when a programmer version was given; setState keeps to the same
    // rule whenever it enables the controls again.
    m_firmware->setEnabled(!m_programmerVersion.isEmpty());

    m_currentLabel =
        makeLabel(QStringLiteral("Current Version:"), IdCurrentLabel, "currentVersionLabel", this);
    // Starts with the software version, matching the Software radio button that is checked by
    // default.
    m_current = new QLineEdit(softwareVersion(), this);
    m_current->setObjectName(QStringLiteral("currentVersionEdit"));
    m_current->setReadOnly(true);
    setControlId(m_current, IdCurrentVersion);
    m_currentLabel->setBuddy(m_current);

    m_latestLabel = makeLabel(QStringLiteral("Latest Version:"), IdLatestLabel, "latestVersionLabel", this);
    m_latest = new QLineEdit(this);
    m_latest->setObjectName(QStringLiteral("latestVersionEdit"));
    m_latest->setReadOnly(true);
    setControlId(m_latest, IdLatestVersion);
    m_latestLabel->setBuddy(m_latest);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("downloadProgress"));
    setControlId(m_progress, IdProgress);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    m_status = makeLabel(QStringLiteral("Ready.."), IdStatus, "statusLine", this);
    m_status->setAlignment(Qt::AlignCenter);

    m_check = new QPushButton(QStringLiteral("Check For Updates"), this);
    m_check->setObjectName(QStringLiteral("checkButton"));
    setControlId(m_check, IdCheck);
    m_check->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    setControlId(m_cancel, IdCancel);
    m_cancel->setEnabled(false);
    m_cancel->setAutoDefault(false);

    auto* kinds = new QHBoxLayout;
    kinds->addWidget(m_software);
    kinds->addWidget(m_firmware);
    kinds->addStretch(1);
    auto* form = new QFormLayout;
    form->addRow(m_currentLabel, m_current);
    form->addRow(m_latestLabel, m_latest);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_check);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(kinds);
    layout->addLayout(form);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // The two radio buttons are exclusive, so any change of kind also toggles m_software, and one
    // connection covers both directions.
    connect(m_software, &QRadioButton::toggled, this, &CUpdateDlg::kindChanged);
    connect(m_check, &QPushButton::clicked, this, &CUpdateDlg::startCheck);
    connect(m_cancel, &QPushButton::clicked, this, &CUpdateDlg::requestAbort);
    connect(m_update, &CUpdate::checked, this, &CUpdateDlg::onChecked);
    connect(m_update, &CUpdate::downloadProgress, this, &CUpdateDlg::onProgress);
    connect(m_update, &CUpdate::downloadFinished, this, &CUpdateDlg::onDownloadFinished);

    // Translation replaces the built-in captions, so the idle text and the accessible names below
    // are set afterwards and read the translated words.
    translateDialog(this, m_texts, kDialogNumber);
    m_status->setText(text("IDS_IDLEMESSAGE"));
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(m_software), static_cast<QAbstractButton*>(m_firmware),
          static_cast<QAbstractButton*>(m_check), static_cast<QAbstractButton*>(m_cancel)})
        b->setAccessibleName(b->text());
    m_current->setAccessibleName(m_currentLabel->text());
    m_latest->setAccessibleName(m_latestLabel->text());
    m_progress->setAccessibleName(text("IDS_UPDATE_PROGRESS"));
    // The status line is read out as what it says.
}

QString CUpdateDlg::text(const char* key) const
{
    return specialString(&m_texts, key);
}

// Read from the edit, which kindChanged keeps set to the version of the selected kind.
QString CUpdateDlg::currentVersion() const
{
    return m_current->text();
}

UpdateKind CUpdateDlg::kind() const
{
    return m_firmware->isChecked() ? UpdateKind::Firmware : UpdateKind::Software;
}

void CUpdateDlg::kindChanged()
{
    m_current->setText(kind() == UpdateKind::Firmware ? m_programmerVersion : softwareVersion());
    // A latest version shown earlier belongs to the other kind, so it is cleared.
    m_latest->clear();
}

void CUpdateDlg::setState(State state)
{
    m_state = state;
    const bool idle = state == State::Idle;
    m_check->setEnabled(idle);
    m_software->setEnabled(idle);
    m_firmware->setEnabled(idle && !m_programmerVersion.isEmpty());
    // Cancel is usable exactly when the other controls are not, so a running check or download can
    // only be aborted, not restarted.
    m_cancel->setEnabled(!idle);
}

void CUpdateDlg::tell(QMessageBox::Icon icon, const QString& message)
{
    m_tell(this, icon, text("IDS_UPDATE_CAPTION"), message);
}

QMessageBox::StandardButton CUpdateDlg::ask(const QString& question, QMessageBox::StandardButtons buttons)
{
    return m_ask(this, text("IDS_UPDATE_CAPTION"), question, buttons);
}

void CUpdateDlg::startCheck()
{
    // Guards against a second start while one is running; the answer comes back through the
    // checked signal into onChecked.
    if (busy())
        return;
    setState(State::Checking);
    m_latest->clear();
    m_status->setText(text("IDS_UPDATE_CONNECTING"));
    m_update->checkForUpdate(kind(), currentVersion());
}

QString CUpdateDlg::failureText(CUpdate::Outcome outcome, const QString& error) const
{
    const QString settingsFile = QDir::toNativeSeparators(settingsFilePath());
    // Turns milliseconds into the seconds the texts show: 15000 gives "15", 2500 gives "2.5".
    const auto seconds = [](int ms) { return QString::number(ms / 1000.0); };
    switch (outcome) {
    case CUpdate::Outcome::NoService:
        return withArg(text("IDS_UPDATE_NO_SERVICE"), settingsFile);
    case CUpdate::Outcome::NoKey:
        return withArg(text("IDS_UPDATE_NO_KEY"), settingsFile);
    case CUpdate::Outcome::BadKey:
        // The inner call fills the first "%s" with the settings file, the outer one fills the
        // second with the rejected key entry.
        return withArg(withArg(text("IDS_UPDATE_BAD_KEY"), settingsFile), error);
    case CUpdate::Outcome::Unsigned:
        return text("IDS_UPDATE_UNSIGNED");
    case CUpdate::Outcome::BadSignature:
        return text("IDS_UPDATE_BAD_SIGNATURE");
    case CUpdate::Outcome::TimedOut:
        return withArg(text("IDS_UPDATE_TIMEOUT"), seconds(m_update->timing().answerDeadlineMs));
    case CUpdate::Outcome::TooSlow:
        // The minimum rate fills the first "%s", the measuring window in seconds the second.
        return withArg(
            withArg(text("IDS_UPDATE_TOO_SLOW"), QString::number(m_update->timing().minBytesPerSecond)),
            seconds(m_update->timing().rateWindowMs));
    case CUpdate::Outcome::Aborted:
        return text("IDS_UPDATE_ABORT");
    case CUpdate::Outcome::Refused:
        return withArg(text("IDS_UPDATE_URL_REFUSED"), error);
    case CUpdate::Outcome::BadAnswer:
        return text("IDS_UPDATE_BAD_ANSWER");
    case CUpdate::Outcome::TooLarge:
        return text("IDS_UPDATE_TOO_LARGE");
    case CUpdate::Outcome::ChecksumMismatch:
        return text("IDS_UPDATE_CHECKSUM_MISMATCH");
    case CUpdate::Outcome::FileError:
        return withArg(text("IDS_UPDATE_FILE_ERROR"), error);
    case CUpdate::Outcome::Failed:
    case CUpdate::Outcome::Completed:
        break;
    }
    // Failed, Completed and any other outcome get the generic text, with the error detail after a
    // blank line when there is one.
    return error.isEmpty() ? text("IDS_UPDATE_ERROR")
                           : text("IDS_UPDATE_ERROR") + QLatin1String("\n\n") + error;
}

void CUpdateDlg::endUnsuccessfully(CUpdate::Outcome outcome, const QString& error)
{
    // An abort was the user's own choice, so it is reported as information rather than as a
    // warning.
    tell(outcome == CUpdate::Outcome::Aborted ? QMessageBox::Information : QMessageBox::Warning,
         failureText(outcome, error));
    closingSteps();
}

void CUpdateDlg::onChecked(const CUpdate::CheckResult& result)
{
    // A result that arrives after the dialog has left Checking, for example after an abort already
    // returned it to Idle, is ignored.
    if (m_state != State::Checking)
        return;
    if (m_asking > 0) {
        // The abort question is open; the answer is dealt with once it has been given.
        m_pendingCheck = result;
        return;
    }
    if (result.outcome != CUpdate::Outcome::Completed) {
        endUnsuccessfully(result.outcome, result.error);
        return;
    }
    m_latest->setText(result.answer.latestVersion);
    // Only a checkStatus of 1 leads to the download question; any other value is reported as no
    // update being available.
    if (result.checkStatus != 1) {
        tell(QMessageBox::Information, text("IDS_UPDATE_UNABAILABLE"));
        closingSteps();
        return;
    }
    const auto choice =
        ask(text("IDS_UPDATE_ABAILABLE"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Both No and Cancel end the check without downloading.
    if (choice != QMessageBox::Yes) {
        closingSteps();
        return;
    }
    startDownload(result.answer);
}

// Returns the name itself when it is free, otherwise the first free " (n)" variant: with "fw.upf"
// and "fw (1).upf" taken, it gives "fw (2).upf". A name whose only dot is at the front, such as
// ".cfg", has no extension and becomes ".cfg (1)".
QString CUpdateDlg::freePath(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    if (!QFileInfo::exists(candidate))
        return candidate;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // No upper bound: the loop runs until it finds a name that does not exist.
    for (int n = 1;; ++n) {
        candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

void CUpdateDlg::startDownload(const UpdateAnswer& answer)
{
    QString path;
    bool replace = false;
    if (kind() == UpdateKind::Firmware) {
        static const QString kPrefix = QStringLiteral("qd17_fw_");
        static const QString kSuffix = QStringLiteral(".upf");
        // Prefix and suffix are ASCII, so their character count equals their UTF-8 bytes, and the
        // version may use 255 - 16 - (8 + 4) = 227 bytes.
        const QString proposed = kPrefix +
                                 sanitizeFileName(answer.latestVersion, QStringLiteral("new"),
                                                  kMaxFileNameBytes - kDownloadNameReserve -
                                                      int(kPrefix.size() + kSuffix.size())) +
                                 kSuffix;
        path = m_chooseFile(this, proposed);
        // The file dialog has asked before replacing a file.
        replace = true;
    } else {
        // Folder order: the dialog's own download folder, then the user's Downloads folder, then
        // the home folder.
        QString folder = m_downloadFolder;
        if (folder.isEmpty())
            folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (folder.isEmpty())
            folder = QDir::homePath();
        QDir().mkpath(folder);
        path = freePath(folder, downloadFileName(answer.downloadUrl));
    }
    // A firmware file choice that was cancelled ends here, before any state change or request.
    if (path.isEmpty()) {
        closingSteps();
        return;
    }
    setState(State::Downloading);
    m_status->setText(text("IDS_UPDATE_CONNECTING"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // sha256 is empty when the answer carried no checksum.
    m_update->downloadFile(answer.downloadUrl, path, answer.sha256, replace);
}

void CUpdateDlg::onProgress(qint64 received, qint64 total, const QString& line)
{
    if (total < 0) {
        // No announced length: a busy bar instead of a percentage.
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 100);
        m_progress->setValue(DownloadProgress::percent(received, total));
    }
    m_status->setText(line);
}

void CUpdateDlg::onDownloadFinished(const CUpdate::DownloadResult& result)
{
    // As in onChecked, results that arrive outside Downloading are dropped, and while the abort
    // question is open they are parked.
    if (m_state != State::Downloading)
        return;
    if (m_asking > 0) {
        m_pendingDownload = result;
        return;
    }
    if (result.outcome != CUpdate::Outcome::Completed) {
        endUnsuccessfully(result.outcome, result.error);
        return;
    }
    // Only signed files complete; the service's checksum adds nothing a user needs to read.
    const QString check = text("IDS_UPDATE_SIGNED");
    const QString shown = QDir::toNativeSeparators(result.path);
    // A firmware file is only reported by its path, while a software download is also revealed in
    // the file manager before the message.
    if (kind() == UpdateKind::Firmware) {
        tell(QMessageBox::Information, text("IDS_UPDATE_DOWNLOAD_COMPLETE") + QLatin1String("\n\n") + shown +
                                           QLatin1String("\n\n") + check);
    } else {
        m_showFile(result.path);
        tell(QMessageBox::Information,
             withArg(text("IDS_UPDATE_SOFTWARE_SAVED"), shown) + QLatin1String("\n\n") + check);
    }
    closingSteps();
}

void CUpdateDlg::closingSteps()
{
    // Every ending, successful or not, comes through here, so the dialog always returns to Idle
    // with an empty bar.
    m_status->setText(text("IDS_IDLEMESSAGE"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    setState(State::Idle);
}

bool CUpdateDlg::confirmAbort()
{
    // The counter brackets the modal question; the nested event loop may deliver checked or
    // downloadFinished, and their handlers park those results while it is above zero.
    ++m_asking;
    const auto choice = ask(text("IDS_UPDATE_ABORT_TIP"), QMessageBox::Yes | QMessageBox::No);
    --m_asking;
    if (choice == QMessageBox::Yes)
        m_update->abort();
    // What ended while the question was open (or the abort just now) is shown now.
    if (auto pending = std::exchange(m_pendingCheck, std::nullopt))
        onChecked(*pending);
    if (auto pending = std::exchange(m_pendingDownload, std::nullopt))
        onDownloadFinished(*pending);
    return choice == QMessageBox::Yes;
}

void CUpdateDlg::requestAbort()
{
    // m_asking being zero keeps a second abort question from opening on top of the first.
    if (busy() && m_asking == 0)
        confirmAbort();
}

void CUpdateDlg::reject()
{
    // Closing is refused while the abort question is open; while busy, the dialog closes only
    // after the user confirms the abort.
    if (m_asking > 0)
        return;
    if (busy() && !confirmAbort())
        return;
    QDialog::reject();
}

void CUpdateDlg::showInFileManager(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which is passed empty here.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, the folder is opened instead of selecting the file in it.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    // The call is asynchronous; the watcher has no parent and deletes itself once the call has
    // finished.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder] {
        // A desktop without the file manager interface: open the folder instead.
        if (watcher->isError())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        watcher->deleteLater();
    });
}

} // namespace kq
