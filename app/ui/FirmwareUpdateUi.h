#pragma once

#include "app/FirmwareUpdate.h"
#include "app/UpdateFile.h"

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace kq {

class CMultiLanguage;
class ConnectionController;
class CStatusBarWithProgress;

/// The window side of Update Firmware: picks the .upf file, reads it off the user-interface
/// thread, refuses what cannot be an update file before the programmer is touched, asks once, then
/// lets FirmwareUpdate do the work on the device thread while the status bar shows the wait and the
/// transfer. The connection poll rests meanwhile; afterwards the programmer is looked for afresh.
/// The outcome is a message box (success, failure) or a status text (time-out, cancelled).
class FirmwareUpdateUi : public QObject
{
    Q_OBJECT

public:
    /// Returns the chosen path, or empty when the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& filter)>;
    /// Shows a message (plain text).
    using MessageBox = std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                          const QString& text)>;
    /// Asks a yes/no question; true for yes.
    using Question = std::function<bool(QWidget* parent, const QString& caption, const QString& text)>;

    FirmwareUpdateUi(FirmwareUpdate& update, ConnectionController& connection,
                     CStatusBarWithProgress& statusBar, const CMultiLanguage& texts, QWidget* window);
    ~FirmwareUpdateUi() override;

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void setMessageBox(MessageBox box) { m_message = std::move(box); }
    void setQuestion(Question question) { m_ask = std::move(question); }

    /// The Update Firmware command: nothing when an update already runs.
    void start();
    /// The same with a file already chosen (a dropped file, the update check's download).
    void startWithFile(const QString& path);

    /// From the chosen file until the outcome has been shown.
    bool isRunning() const { return m_state != State::Idle; }
    /// Once the image transfer has begun: from then on the update runs to its end.
    bool downloading() const { return m_state == State::Downloading; }
    /// Stops the wait for the bootloader (the window closes, the user pressed Stop). Nothing once
    /// the download has begun.
    void cancelWait();

    /// Checks an update file's bytes (kq::checkUpdateFile); false with the reason for the user.
    static bool checkUpdateFile(const QByteArray& bytes, QString* why, const CMultiLanguage* texts);

signals:
    /// isRunning() went back to false.
    void finished();

private:
    enum class State
    {
        Idle,
        Reading,
        Waiting,
        Downloading,
    };

    void fileRead(const QString& path, const QByteArray& bytes, UpdateFileStatus result,
                  const QString& error);
    void onProgress(ProgressStage stage, quint64 done, quint64 total);
    void onFinished(FirmwareUpdateOutcome outcome);
    void end();
    QString text(const char* key) const;
    void showMessage(QMessageBox::Icon icon, const QString& caption, const QString& message);

    FirmwareUpdate& m_update;
    ConnectionController& m_connection;
    CStatusBarWithProgress& m_statusBar;
    const CMultiLanguage& m_texts;
    QPointer<QWidget> m_window;
    FileChooser m_chooseFile;
    MessageBox m_message;
    Question m_ask;
    State m_state = State::Idle;
    bool m_cancelled = false;
    quint64 m_readGeneration = 0;
};

} // namespace kq
