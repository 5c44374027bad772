#pragma once

#include "app/ui/EditCommandRules.h"

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QStringList>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;

namespace kq {

/// The main window's commands: menu 129 (with the Language menu at position 4) and toolbar 130
/// with the Stop button. Every item carries its command number; texts start in English and are
/// replaced by the language files (translateMenu, translateToolbar).
///
/// Enabling: while an operation runs every top-level menu and every toolbar button but Stop is
/// off; otherwise the toolbar rules for the selected chip's type hold (Erase only for "93 EEPROM"
/// and "SPI FLASH", Read and Verify not for the encoders), and Stop is off.
class MainActions : public QObject
{
    Q_OBJECT

public:
    explicit MainActions(QMainWindow* window);

    /// The menu item or toolbar button of a command number, or null.
    QAction* action(int id) const { return m_actions.value(id); }
    QToolBar* toolBar() const { return m_toolBar; }
    QMenu* languageMenu() const { return m_languageMenu; }
    QMenu* helpMenu() const { return m_helpMenu; }
    /// The drop-downs of menu 129 in order (File, Edit, Operation, Setting, Language, Help); a
    /// Simulator menu added to the bar is not among them and stays usable during operations.
    QList<QMenu*> menus() const;

    /// One checkable item per name, numbered from 60000.
    void setLanguages(const QStringList& names);
    /// Marks the items whose text is current.
    void markLanguage(const QString& current);
    /// The File menu's recent files ("1 path", numbered from 57616), between Save and Exit.
    void setRecentFiles(const QStringList& paths);
    QList<QAction*> recentFileItems() const { return m_recentItems; }
    /// The File menu's recent projects ("1 path", numbered from 32850), below Save Project As.
    void setRecentProjects(const QStringList& paths);
    QList<QAction*> recentProjectItems() const { return m_recentProjectItems; }
    /// Save Project, Save Project As and Operation > Production need an open project.
    void setProjectOpen(bool open);
    bool projectOpen() const { return m_projectOpen; }
    /// While production mode runs: every menu and every toolbar button is off, Stop too (the
    /// production window has its own), whatever setCommandsEnabled says.
    void setLocked(bool locked);
    bool locked() const { return m_locked; }

    void setCommandsEnabled(bool enabled);
    bool commandsEnabled() const { return m_enabled; }
    /// The toolbar rules for the selected chip's type (empty: none selected).
    void setChipType(const QString& typeName);
    /// Next and Previous Difference are on only while a compare's differences are marked; F3 is
    /// Next Difference then, and Find Next otherwise.
    void setDifferencesMarked(bool marked);
    /// The Edit menu's items follow state (editCommandEnabled); differencesMarked is kept from
    /// setDifferencesMarked.
    void setEditorState(const EditorState& state);
    const EditorState& editorState() const { return m_editorState; }
    QMenu* editMenu() const { return m_editMenu; }
    /// The Device button's picture: connected or not.
    void setDeviceConnected(bool connected);
    bool deviceConnected() const { return m_connected; }

signals:
    void triggered(int id);
    void languageChosen(const QString& name);
    void recentFileChosen(const QString& path);
    void recentProjectChosen(const QString& path);
    /// A menu item is highlighted (0: a drop-down or nothing).
    void highlighted(int id);
    /// A menu closed: the prompt goes back to the idle text.
    void menuClosed();
    /// The Edit menu opens: its state is to be refreshed (setEditorState).
    void editMenuAboutToShow();

private:
    QAction* addMenuItem(QMenu* menu, int id, const QString& text, const QKeySequence& keys = {});
    QAction* addToolButton(int id, const QString& text, const char* icon);
    void watch(QMenu* menu);
    void applyRules();
    void applyEditRules();

    QMainWindow* m_window;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_languageMenu = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_editMenu = nullptr;
    QList<QAction*> m_recentItems; ///< with their separator last
    QList<QAction*> m_recentProjectItems;
    QAction* m_projectsEnd = nullptr; ///< the separator below the project items
    QMenu* m_helpMenu = nullptr;
    QHash<int, QAction*> m_actions;
    QList<QMenu*> m_menus;
    QList<QAction*> m_languageItems;
    QString m_chipType;
    EditorState m_editorState;
    bool m_enabled = true;
    bool m_connected = false;
    bool m_projectOpen = false;
    bool m_locked = false;
};

} // namespace kq
