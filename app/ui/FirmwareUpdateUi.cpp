/*
 * Runs a firmware update from the window: a file is chosen, read on a pool thread, checked and
 * confirmed, and then FirmwareUpdate is started with the connection's polling paused. The state
 * moves from Idle through Reading, Waiting and Downloading and back to Idle through end(), which
 * emits finished. FirmwareUpdate's progress and finished signals drive the status bar and the
 * closing message. The file dialog, message box and yes/no question are held as callbacks that
 * default to modal Qt dialogs.
 */
#include "app/ui/FirmwareUpdateUi.h"

#include "app/ConnectionController.h"
#include "app/StatusText.h"
#include "app/ui/CStatusBarWithProgress.h"
#include "link/ProgrammerProtocol.h"
#include "settings/SpecialStrings.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QThreadPool>

namespace kq {

FirmwareUpdateUi::FirmwareUpdateUi(FirmwareUpdate& update, ConnectionController& connection,
                                   CStatusBarWithProgress& statusBar, const CMultiLanguage& texts,
                                   QWidget* window)
    : QObject(window), m_update(update), m_connection(connection), m_statusBar(statusBar), m_texts(texts),
      m_window(window)
{
    m_chooseFile = [](QWidget* parent, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    };
    m_message = [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& message) {
        QMessageBox box(icon, caption, message, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    // Defaults to No, so pressing Enter does not start an update; an empty m_ask lets fileRead go
    // ahead without asking.
    m_ask = [](QWidget* parent, const QString& caption, const QString& message) {
        QMessageBox box(QMessageBox::Question, caption, message, QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    connect(&m_update, &FirmwareUpdate::progress, this, &FirmwareUpdateUi::onProgress);
    connect(&m_update, &FirmwareUpdate::finished, this, &FirmwareUpdateUi::onFinished);
}

FirmwareUpdateUi::~FirmwareUpdateUi()
{
    // A pending read needs no cancelling: its queued result finds the QPointer empty and is
    // dropped.
    if (m_state == State::Waiting)
        m_update.cancel();
}

QString FirmwareUpdateUi::text(const char* key) const
{
    return specialString(&m_texts, key);
}

void FirmwareUpdateUi::showMessage(QMessageBox::Icon icon, const QString& caption, const QString& message)
{
    if (m_message)
        m_message(m_window, icon, caption, message);
}

bool FirmwareUpdateUi::checkUpdateFile(const QByteArray& bytes, QString* why, const CMultiLanguage* texts)
{
    // The free check's own reason is discarded and replaced by the translated bad-file text.
    if (kq::checkUpdateFile(bytes, nullptr))
        return true;
    if (why)
        *why = specialString(texts, "IDS_UPDATEFW_BADFILE");
    return false;
}

void FirmwareUpdateUi::start()
{
    if (isRunning() || m_update.isRunning())
        return;
    const QString path = m_chooseFile
                             ? m_chooseFile(m_window, QStringLiteral("Update Files (*.upf);;All Files (*)"))
                             : QString();
    if (path.isEmpty())
        return;
    startWithFile(path);
}

void FirmwareUpdateUi::startWithFile(const QString& path)
{
    if (isRunning() || m_update.isRunning())
        return;
    m_state = State::Reading;
    m_cancelled = false;
    // Compared upper-cased, so "fw.Upf" passes. Any other suffix goes to fileRead at once, still
    // in Reading state, and ends as a bad file.
    if (QFileInfo(path).suffix().toUpper() != QLatin1String("UPF")) {
        fileRead(path, {}, UpdateFileStatus::NotAnUpdateFile, QString());
        return;
    }
    // The file may sit on a slow or network drive: read it on a pool thread.
    const quint64 generation = ++m_readGeneration;
    QPointer<FirmwareUpdateUi> self(this);
    QThreadPool::globalInstance()->start([self, path, generation] {
        UpdateFile file = readUpdateFile(path);
        // Queued to the application object, so fileRead runs on the user-interface thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, generation, file = std::move(file)] {
                if (self && self->m_readGeneration == generation)
                    self->fileRead(path, file.bytes, file.status, file.why);
            },
            Qt::QueuedConnection);
    });
}

void FirmwareUpdateUi::fileRead(const QString& path, const QByteArray& bytes, UpdateFileStatus result,
                                const QString& error)
{
    if (m_state != State::Reading)
        return;
    if (m_cancelled) {
        end();
        return;
    }
    const QString name = QFileInfo(path).fileName();
    QString why;
    // An unreadable file shows the reader's error under the read-failure text; a wrong suffix or a
    // failed content check shows the bad-file text.
    if (result == UpdateFileStatus::Unreadable)
        why = text("IDS_UPDATEFW_READFAIL") + QLatin1String("\n") + error;
    else if (result == UpdateFileStatus::NotAnUpdateFile || !checkUpdateFile(bytes, &why, &m_texts))
        why = text("IDS_UPDATEFW_BADFILE");
    if (!why.isEmpty()) {
        end();
        showMessage(QMessageBox::Warning, text("IDS_FAIL"), name + QLatin1String("\n\n") + why);
        return;
    }
    if (m_ask && !m_ask(m_window, text("IDS_UPDATEFW_CAPTION"),
                        name + QLatin1String("\n\n") + text("IDS_UPDATEFW_CONFIRM"))) {
        end();
        return;
    }
    // Checked again because the question's event loop can deliver cancelWait while it is open.
    if (m_cancelled) {
        end();
        return;
    }

    // Without a programmer the wait runs its 5 s and ends as "Timeout!", as the user knows it.
    m_connection.setPaused(true);
    // Polling stays paused for the whole update and resumes here only if the update refuses to
    // start; otherwise onFinished resumes it.
    if (!m_update.start(bytes)) {
        m_connection.setPaused(false);
        end();
        return;
    }
    m_state = State::Waiting;
    m_statusBar.setPaneText(CStatusBarWithProgress::ResultPane, text("IDS_WAITFORCON"));
    // The bar starts at 0 and shows during the wait, before any stage progress arrives.
    m_statusBar.setProgress(0);
    m_statusBar.showProgress(true);
}

void FirmwareUpdateUi::cancelWait()
{
    switch (m_state) {
    case State::Reading:
        // While reading, only the flag is set; fileRead sees it and ends without a message.
        m_cancelled = true;
        break;
    case State::Waiting:
        m_cancelled = true;
        m_update.cancel();
        break;
    case State::Idle:
    // Once writing has begun there is nothing to cancel from here.
    case State::Downloading:
        break;
    }
}

void FirmwareUpdateUi::onProgress(ProgressStage stage, quint64 done, quint64 total)
{
    if (m_state != State::Waiting && m_state != State::Downloading)
        return;
    // The first write or verify stage turns the wait into a download, after which cancelWait no
    // longer acts.
    if (stage == ProgressStage::FirmwareWrite || stage == ProgressStage::FirmwareVerify)
        m_state = State::Downloading;
    if (stage == ProgressStage::Idle) {
        m_statusBar.setProgress(0);
        m_statusBar.showProgress(false);
        return;
    }
    const QString stageName = stageText(stage, &m_texts);
    // The result pane is rewritten only when the stage changes, not on every progress step.
    if (m_statusBar.paneText(CStatusBarWithProgress::ResultPane) != stageName)
        m_statusBar.setPaneText(CStatusBarWithProgress::ResultPane, stageName);
    m_statusBar.showProgress(true);
    // done 3 of total 8 gives 300 / 8 = 37 %; a total of 0 shows 0 rather than dividing by it.
    m_statusBar.setProgress(total ? int(done * 100 / total) : 0);
}

void FirmwareUpdateUi::onFinished(FirmwareUpdateOutcome outcome)
{
    if (m_state != State::Waiting && m_state != State::Downloading)
        return;
    m_statusBar.setProgress(0);
    m_statusBar.showProgress(false);
    // The programmer went through its bootloader and perhaps a restart while the poll rested: what
    // the connection knew of it is stale in every case. Look for it afresh.
    m_connection.setPaused(false);
    m_connection.programmerRestarted();

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString message;
    switch (outcome) {
    case FirmwareUpdateOutcome::Updated:
    case FirmwareUpdateOutcome::UpdatedNotBack:
        m_statusBar.setPaneText(CStatusBarWithProgress::ResultPane, QString());
        icon = QMessageBox::Information;
        caption = text("IDS_SUCCESS");
        message = text("IDS_UPDATEFW_SUCCESS");
        break;
    case FirmwareUpdateOutcome::DownloadFailed:
    case FirmwareUpdateOutcome::Refused:
        m_statusBar.setPaneText(CStatusBarWithProgress::ResultPane, QString());
        icon = QMessageBox::Warning;
        caption = text("IDS_FAIL");
        message = text("IDS_UPDATEFW_FAIL");
        break;
    // A timeout or a cancel is reported only in the status bar, with no message box.
    case FirmwareUpdateOutcome::BootloaderTimeout:
        m_statusBar.setPaneText(CStatusBarWithProgress::ResultPane, text("IDS_TIMEOUT"));
        break;
    case FirmwareUpdateOutcome::Cancelled:
        m_statusBar.setPaneText(CStatusBarWithProgress::ResultPane, text("IDS_CANCELLED"));
        break;
    }
    // The update is over before the box shows: the window enables its controls behind it.
    end();
    if (!message.isEmpty())
        showMessage(icon, caption, message);
}

void FirmwareUpdateUi::end()
{
    // Clears the cancel flag too, so a cancel cannot carry into the next update.
    m_state = State::Idle;
    m_cancelled = false;
    emit finished();
}

} // namespace kq
