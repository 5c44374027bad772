#pragma once

#include "production/Project.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QDialog;

namespace kq {

class CQD17Dlg;
class GangRun;
class OperationRecorder;
class ProductionRun;
class ProjectDialog;
class StoreClient;

/// The window side of production: File > New Project, Open Project, Save Project, Save Project
/// As and the recent projects; the store of the settings ([PRODUCTION] STORE and STATION) with the
/// recorder that logs every operation the window runs; Operation > Production and Operation Log.
///
/// Opening a project reads it and builds its buffer image off the window's thread (the image's
/// SHA-256 is checked there), then applies it at once: chip, OTP, buffer, Auto steps, encoder
/// parameters. Anything wrong (a changed image, a chip not in the list) is one message, and the
/// window is left as it was. Every modal window goes through a replaceable function (tests).
class ProductionCommands : public QObject
{
    Q_OBJECT

public:
    /// The chosen path, or empty when the user cancelled; save asks for a file to write.
    using FileChooser = std::function<QString(QWidget* parent, bool save, const QString& filter)>;
    /// Runs the project dialog; true when it was accepted.
    using DialogRunner = std::function<bool(ProjectDialog& dialog)>;
    using Message = std::function<void(QMessageBox::Icon icon, const QString& text)>;
    /// A yes/no question; true for yes.
    using Question = std::function<bool(const QString& text)>;

    explicit ProductionCommands(CQD17Dlg& window);
    ~ProductionCommands() override;

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void setDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }
    void setMessage(Message message) { m_message = std::move(message); }
    void setQuestion(Question question) { m_ask = std::move(question); }

    /// The project dialog prefilled from the window; OK asks where to save it, writes it and
    /// opens it.
    void newProject();
    /// The chooser, then openProjectFile.
    void openProject();
    void openProjectFile(const QString& path);
    void saveProject();
    void saveProjectAs();

    /// Operation > Production: a production run of the open project, which locks the main
    /// window's editing until it ends. The bus is listed first (on a worker): with one programmer
    /// the production window runs it, with several the tiles (GangWindow) run it on every one
    /// while the window's session lets go of its programmer, taking it back on leaving.
    void startProduction();
    /// Operation > Operation Log.
    void openOperationLog();

    /// The project as the window holds it, built from the window's state (New Project's proposal).
    Project projectFromWindow() const;

    const std::optional<Project>& project() const { return m_project; }
    const QString& projectPath() const { return m_path; }
    /// A project is being read.
    bool opening() const { return m_opening; }
    QStringList recentProjects() const;

    /// The session has opened: operations are logged from now on.
    void sessionOpened();
    /// The store or station in the settings changed: log there from now on.
    void reconnectStore();
    /// Before the session ends: the run, the windows and the recorder go.
    void shutdown();
    StoreClient* store() const { return m_store.get(); }
    OperationRecorder* recorder() const { return m_recorder.get(); }
    const QString& station() const { return m_station; }
    /// The production window (single or tiles) while it is open.
    QDialog* productionWindow() const { return m_productionWindow; }
    QDialog* operationLogWindow() const { return m_logWindow; }

signals:
    /// A project was opened or saved under another name (the title shows its name).
    void projectChanged();
    void recentProjectsChanged();
    /// A text for the result pane.
    void statusText(const QString& text);
    /// A log line could not be stored (the operation's result stays as it was).
    void logFailed(const QString& error);
    /// Production mode began (true) or ended.
    void productionLocked(bool locked);

private:
    bool openSingle();
    bool openGang();
    void applyProject(const QString& path, const Project& project, const QByteArray& image);
    bool writeTo(const QString& path);
    void rememberProject(const QString& path);
    QString text(const char* key) const;

    CQD17Dlg& m_window;
    std::optional<Project> m_project;
    QString m_path;
    bool m_opening = false;
    QString m_station;
    std::unique_ptr<StoreClient> m_store;
    std::unique_ptr<OperationRecorder> m_recorder;
    std::unique_ptr<ProductionRun> m_run;
    std::unique_ptr<GangRun> m_gang;
    bool m_listingBus = false; ///< Production waits for the bus's listing
    bool m_shuttingDown = false;
    QPointer<QDialog> m_productionWindow;
    QPointer<QDialog> m_logWindow;
    FileChooser m_chooseFile;
    DialogRunner m_runDialog;
    Message m_message;
    Question m_ask;
};

} // namespace kq
