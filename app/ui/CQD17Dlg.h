#pragma once

#include "app/Session.h"
#include "app/ui/WindowOptions.h"
#include "buffer/BufferModel.h"
#include "catalogue/ChipCatalogue.h"
#include "link/ChipDetection.h"
#include "link/Progress.h"
#include "settings/SettingsStore.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <QMargins>

#include <functional>
#include <memory>

class QHBoxLayout;

#include "catalogue/ui/DeviceSelectionPanel.h"

namespace kq {

class CHexEditCtrl;
class CValueInspector;
class CMultiLanguage;
class CompareCommands;
class CStatusBarWithProgress;
class FileCommands;
class LauncherEntryProgress;
class MainActions;
class ProductionCommands;
class SimulatorMenu;
class SoundPlayer;
class WindowExtras;

/// The main window: device panel on the left, the editor area on the right, menu 129 and
/// toolbar 130 above, the status bar below. It owns the catalogue, the buffer, the language and
/// the core's session, and shows what the session does; it knows nothing of the programmer.
///
/// Start-up: the constructor builds everything hidden and queues the rest; once the event loop
/// runs, the catalogue is loaded, the remembered chip selected, the session opened and the
/// window shown centred (ready()). A session whose options are wrong emits badOptions and
/// stays hidden.
///
/// Closing while something runs is never silent: the user is asked whether to stop it, and the
/// window closes once the worker has ended. Closing (Exit, Escape, the close box) over unsaved
/// changes in the buffer asks Save, Discard or Cancel, as File > Open asks before loading over
/// them; Save closes once the file is written.
///
/// Size: the first size and the smallest one follow the available area of the screen the window
/// opens on (fitWindow), and the device column scrolls where the window is too low for it.
class CQD17Dlg : public QMainWindow
{
    Q_OBJECT

public:
    /// Shows a message box (or, in tests, answers for it) and returns the button chosen.
    using Asker = std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon,
                                                            const QString& title, const QString& text,
                                                            QMessageBox::StandardButtons buttons)>;

    explicit CQD17Dlg(const WindowOptions& options, QWidget* parent = nullptr);
    ~CQD17Dlg() override;

    /// Replaces the message boxes (tests).
    void setAsker(Asker asker) { m_asker = std::move(asker); }
    /// A problem with the options found while building (--lang naming no language); empty when fine.
    const QString& optionError() const { return m_optionError; }

    /// Re-translates the window, its menus, toolbar and pages to the language name (empty: the
    /// stored one, or that of --lang) and remembers a chosen one.
    void applyLanguage(const QString& name);
    /// Runs the command of a menu item or toolbar button.
    void runCommand(int id);

    bool isReady() const { return m_ready; }
    /// An operation or a firmware update runs.
    bool busy();
    Session& session() { return m_session; }
    BufferModel& buffer() { return m_buffer; }
    const ChipCatalogue& catalogue() const { return m_catalogue; }
    DeviceSelectionPanel& panel() { return *m_panel; }
    MainActions& actions() { return *m_actions; }
    CStatusBarWithProgress& statusBarWithProgress() { return *m_status; }
    CMultiLanguage& texts() { return *m_texts; }
    /// The hex editor (control 1000).
    QWidget* editorArea() const;
    CHexEditCtrl& hexEditor() { return *m_editor; }
    /// The numbers at the editor's caret, beside the editor.
    CValueInspector& valueInspector() { return *m_inspector; }
    /// Shows or hides the value inspector (Setting > Value Inspector, which also remembers it).
    void setValueInspectorShown(bool shown);
    FileCommands& fileCommands() { return *m_files; }
    CompareCommands& compareCommands() { return *m_compare; }
    /// The Simulator menu with --simulate once the session is open; null otherwise.
    SimulatorMenu* simulatorMenu() const { return m_simulatorMenu; }
    /// The window title without the simulation marker.
    QString baseTitle() const;
    SettingsStore& settings() { return m_settings; }
    /// The Auto steps operations run (the Options dialog's, or an opened project's).
    const QStringList& autoSequence() const { return m_autoSequence; }
    void setAutoSequence(const QStringList& steps);
    /// Projects, the store and its recorder, production mode and the operation log.
    ProductionCommands& production() { return *m_production; }
    /// Production mode: the editor, the device panel, the menus and the toolbar are off until it
    /// ends, whatever the operations say.
    void setProductionLocked(bool locked);
    bool productionLocked() const { return m_productionLocked; }

signals:
    /// The deferred start-up has finished and the window is shown.
    void ready();
    /// The session refused an option (message for standard error); the window stays hidden.
    void badOptions(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildLayout();
    void deferredInit();
    void openSession();
    void setControlsEnabled(bool enabled);
    void setUpEditCommands();
    /// The Edit menu's items after the editor's state (its undo stack, selection, the clipboard).
    void refreshEditCommands();
    /// Asks before unsaved changes go with the window; true when it may close now.
    bool mayDiscardEdits();
    /// Sizes and places the window on its screen's available area, frame being its decoration.
    void fitToScreen(const QMargins& frame);
    void showProgress(kq::ProgressStage stage, quint64 done, quint64 total);
    void onChipApplied(const ChipRecord* chip, bool includeOtp);
    void onConnectionChanged(bool connected);
    void onOperationCompleted();
    void showPrompt(int id);
    void refreshChecksum();
    void setUpFileCommands();
    void setUpProductionCommands();
    void updateTitle();
    void showFileStatus(const QString& shown);
    void showFileProgress(quint64 done, quint64 total);
    void updateClock();
    void escapePressed();
    /// Stops the running operation or firmware wait, after asking when askFirst; thenClose closes
    /// the window once it has ended.
    void stopRunning(bool thenClose, bool askFirst);
    void detect();
    void openChipSearch();
    void openOptions();
    void notAvailable();
    QString text(const char* key) const;
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    WindowOptions m_options;
    std::unique_ptr<CMultiLanguage> m_texts;
    SettingsStore m_settings;
    ChipCatalogue m_catalogue;
    BufferModel m_buffer;
    std::unique_ptr<SoundPlayer> m_sound;
    Session m_session; ///< after the catalogue and buffer: shut down before them
    CStatusBarWithProgress* m_status = nullptr;
    MainActions* m_actions = nullptr;
    DeviceSelectionPanel* m_panel = nullptr;
    CHexEditCtrl* m_editor = nullptr;
    QWidget* m_deviceColumn = nullptr;  ///< the scroll area around the panel
    QHBoxLayout* m_editorRow = nullptr; ///< the editor, and what shows the bytes at its caret
    CValueInspector* m_inspector = nullptr;
    QString m_editorNote; ///< the editor's last note in the result pane
    FileCommands* m_files = nullptr;
    CompareCommands* m_compare = nullptr;
    ProductionCommands* m_production = nullptr;
    bool m_productionLocked = false;
    std::unique_ptr<LauncherEntryProgress> m_launcherProgress;
    std::unique_ptr<WindowExtras> m_extras; ///< firmware update and simulator menu
    SimulatorMenu* m_simulatorMenu = nullptr;
    QTimer m_clock;
    Asker m_asker;
    QString m_optionError;
    QStringList m_autoSequence;
    bool m_soundEnabled = true;
    bool m_ready = false;
    bool m_closeWhenIdle = false;
    bool m_closing = false;
    bool m_closeAfterSave = false; ///< closing waits for the save it asked for
    bool m_clipboardHasData = false;
};

} // namespace kq
