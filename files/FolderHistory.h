#pragma once

#include <QString>
#include <QStringList>

namespace kq {

/// The folders the user last worked in, most recent first, as the file dialog's drop-down shows
/// them: at most kMaxEntries, no two equal without regard to letter case.
///
/// The list is kept in a per-user INI file (section kSection): the entries under Folder0,
/// Folder1, ... and under "Folder" the folder that was current when the list was last saved. It
/// is not kept in Setting.ini, which may sit beside a portable program shared by several users.
///
///     FolderHistory history(FolderHistory::defaultFilePath());
///     history.load();                         // folders that no longer exist are left out
///     history.add(FolderHistory::folderOf(chosenPath));
///     history.save(history.current());
class FolderHistory
{
public:
    static constexpr int kMaxEntries = 100;
    /// Numbered keys beyond the list are looked for (and removed) up to this many.
    static constexpr int kMaxKeys = 1000;
    static constexpr char kSection[] = "QuilmarFolderHistory";

    explicit FolderHistory(QString filePath);

    /// FolderHistory.ini in the settings folder chosen with --config (chosenConfigFolder()), else
    /// in the user's own configuration folder ($XDG_CONFIG_HOME/kq3857v).
    static QString defaultFilePath();
    /// The folder of a chosen file: the path up to, not including, its last separator.
    static QString folderOf(const QString& filePath);

    /// Reads the stored list: keys Folder0, Folder1, ... up to the first empty one or kMaxEntries
    /// keys; a folder that does not exist on disk is skipped (its key still counts). The stored
    /// current folder becomes current() when it is in the list, else the first entry does.
    void load();
    /// Puts folder (blanks trimmed) at the top, drops an older entry equal to it without regard
    /// to letter case, cuts the list to kMaxEntries and makes it current(). An empty folder is not
    /// added; returns whether it was.
    bool add(const QString& folder);
    /// add(currentText), then writes the list and the current folder, removing numbered keys the
    /// shorter list no longer uses. Returns false when the file could not be written.
    bool save(const QString& currentText);
    /// Empties the list and removes it from the file at once.
    bool clear();

    const QStringList& entries() const { return m_entries; }
    QString current() const { return m_current; }
    const QString& filePath() const { return m_path; }

private:
    QString m_path;
    QStringList m_entries;
    QString m_current;
};

} // namespace kq
