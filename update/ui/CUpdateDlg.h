#pragma once

#include "update/CUpdate.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kq {

class CMultiLanguage;

/// "Check For Updates" (dialog 139): asks the update service whether newer software or firmware
/// exists and downloads it on request. Everything runs on the user-interface thread; CUpdate does
/// the network work asynchronously, so the dialog stays responsive and Cancel (after asking) ends a
/// request at once. Either kind is kept only with a release signature (CUpdate checks it). A
/// firmware file is saved where the user chooses, ready for Update Firmware; a software file is
/// saved in the download folder under a new name and shown in the file manager. Nothing downloaded
/// is started.
class CUpdateDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 139;
    enum ControlId
    {
        IdCheck = 1,
        IdCancel = 1037,
        IdProgress = 1038,
        IdStatus = 1040,
        IdCurrentVersion = 1041,
        IdCurrentLabel = 1042,
        IdLatestLabel = 1043,
        IdLatestVersion = 1044,
        IdSoftware = 1045,
        IdFirmware = 1046,
    };

    /// Asks a question; returns the button chosen.
    using Question = std::function<QMessageBox::StandardButton(
        QWidget* parent, const QString& caption, const QString& text, QMessageBox::StandardButtons buttons)>;
    /// Shows a message.
    using Message = std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                       const QString& text)>;
    /// Chooses where a firmware file goes, proposing a name; empty when the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& proposedName)>;
    /// Shows a downloaded file to the user (the file manager), without opening it.
    using FileShower = std::function<void(const QString& path)>;

    /// update: the network client to use; null makes one of the dialog's own. programmerVersion:
    /// the connected programmer's firmware version, empty when none is connected.
    CUpdateDlg(CUpdate* update, const QString& programmerVersion, const CMultiLanguage& texts,
               QWidget* parent = nullptr);

    void setQuestion(Question question) { m_ask = std::move(question); }
    void setMessage(Message message) { m_tell = std::move(message); }
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void setFileShower(FileShower shower) { m_showFile = std::move(shower); }
    /// Where software downloads go; the user's download folder unless set.
    void setDownloadFolder(const QString& folder) { m_downloadFolder = folder; }

    CUpdate& update() const { return *m_update; }
    /// Whether a check or a download runs.
    bool busy() const { return m_state != State::Idle; }
    /// The version compared: the program's or the programmer's.
    QString currentVersion() const;

    /// Shows path in the desktop's file manager (selected, where it supports that), or its folder.
    static void showInFileManager(const QString& path);
    /// path, or the first "name (n).ext" beside it that does not exist.
    static QString freePath(const QString& folder, const QString& name);

public slots:
    void reject() override;

private:
    enum class State
    {
        Idle,
        Checking,
        Downloading,
    };

    void startCheck();
    void kindChanged();
    void requestAbort();
    bool confirmAbort();
    void onChecked(const CUpdate::CheckResult& result);
    void onProgress(qint64 received, qint64 total, const QString& line);
    void onDownloadFinished(const CUpdate::DownloadResult& result);
    void startDownload(const UpdateAnswer& answer);
    void closingSteps();
    void setState(State state);
    UpdateKind kind() const;
    QString text(const char* key) const;
    QString failureText(CUpdate::Outcome outcome, const QString& error) const;
    /// A check or download that did not complete: its message, then the closing steps.
    void endUnsuccessfully(CUpdate::Outcome outcome, const QString& error);
    void tell(QMessageBox::Icon icon, const QString& message);
    QMessageBox::StandardButton ask(const QString& question, QMessageBox::StandardButtons buttons);

    CUpdate* m_update = nullptr;
    const CMultiLanguage& m_texts;
    QString m_programmerVersion;
    QString m_downloadFolder;
    State m_state = State::Idle;
    int m_asking = 0;
    std::optional<CUpdate::DownloadResult> m_pendingDownload;
    std::optional<CUpdate::CheckResult> m_pendingCheck;

    Question m_ask;
    Message m_tell;
    FileChooser m_chooseFile;
    FileShower m_showFile;

    QPushButton* m_check = nullptr;
    QPushButton* m_cancel = nullptr;
    QRadioButton* m_software = nullptr;
    QRadioButton* m_firmware = nullptr;
    QLabel* m_currentLabel = nullptr;
    QLineEdit* m_current = nullptr;
    QLabel* m_latestLabel = nullptr;
    QLineEdit* m_latest = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace kq
