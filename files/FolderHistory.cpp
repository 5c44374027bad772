/*
 * Keeps the recent-folders list in an INI file: load() reads it, add() changes it in memory, and
 * save() or clear() write it back. Both writing paths open the section group, and finish() closes
 * it, syncs and reports a failed write. Entries compare without regard to letter case, both when
 * dropping duplicates and when matching the stored current folder.
 */
#include "files/FolderHistory.h"

#include "settings/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcFolderHistory, "kq.files.history")

namespace kq {
namespace {

QString entryKey(int index)
{
    return QStringLiteral("Folder%1").arg(index);
}

const QString kCurrentKey = QStringLiteral("Folder");

// Closes the group the caller opened; sync() writes now, so status() reports a failed write before
// returning.
bool finish(QSettings& settings)
{
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qCWarning(lcFolderHistory) << "cannot write the folder history" << settings.fileName();
        return false;
    }
    return true;
}

} // namespace

FolderHistory::FolderHistory(QString filePath) : m_path(std::move(filePath)) {}

QString FolderHistory::defaultFilePath()
{
    // A program started on a settings folder of its own (--config) keeps its history there.
    const QString chosen = chosenConfigFolder();
    if (!chosen.isEmpty())
        return chosen + QStringLiteral("/FolderHistory.ini");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kq3857v/FolderHistory.ini");
}

QString FolderHistory::folderOf(const QString& filePath)
{
    const QString path = QDir::fromNativeSeparators(filePath);
    // Separators are made forward first, so native Windows paths are cut the same way; e.g.
    // "/home/u/a.txt" gives "/home/u", and a bare name gives an empty string.
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return QString();
    // A file in the root folder keeps the root's own separator: "/" is a folder, "" is not.
    return cut == 0 ? QStringLiteral("/") : QDir::toNativeSeparators(path.left(cut));
}

void FolderHistory::load()
{
    m_entries.clear();
    m_current.clear();
    QSettings settings(m_path, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kSection));
    for (int i = 0; i < kMaxEntries; ++i) {
        const QString folder = settings.value(entryKey(i)).toString().trimmed();
        // An empty key ends the list, since save() numbers the entries without gaps.
        if (folder.isEmpty())
            break;
        if (!QFileInfo(folder).isDir())
            continue;
        // Of case-insensitive duplicates, the first spelling met is kept.
        const bool known = m_entries.contains(folder, Qt::CaseInsensitive);
        if (!known)
            m_entries.append(folder);
    }
    const QString stored = settings.value(kCurrentKey).toString().trimmed();
    // The list's own spelling, not the stored one, becomes current.
    for (const QString& entry : std::as_const(m_entries)) {
        if (entry.compare(stored, Qt::CaseInsensitive) == 0)
            m_current = entry;
    }
    if (m_current.isEmpty() && !m_entries.isEmpty())
        m_current = m_entries.first();
}

bool FolderHistory::add(const QString& folder)
{
    const QString trimmed = folder.trimmed();
    if (trimmed.isEmpty())
        return false;
    // Walking from the end lets removeAt leave unvisited indexes in place.
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries.at(i).compare(trimmed, Qt::CaseInsensitive) == 0)
            m_entries.removeAt(i);
    }
    m_entries.prepend(trimmed);
    while (m_entries.size() > kMaxEntries)
        m_entries.removeLast();
    m_current = trimmed;
    return true;
}

bool FolderHistory::save(const QString& currentText)
{
    add(currentText);
    // Creates the INI file's folder when it is missing.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings settings(m_path, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kSection));
    for (int i = 0; i < m_entries.size(); ++i)
        settings.setValue(entryKey(i), m_entries.at(i));
    // Numbered keys left by a longer earlier list are removed, stopping at the first gap; e.g.
    // shrinking from 5 to 3 entries drops Folder3 and Folder4.
    for (int i = int(m_entries.size()); i < kMaxKeys && settings.contains(entryKey(i)); ++i)
        settings.remove(entryKey(i));
    settings.setValue(kCurrentKey, m_current);
    return finish(settings);
}

bool FolderHistory::clear()
{
    m_entries.clear();
    m_current.clear();
    // With no file there is nothing to remove, and clearing succeeds.
    if (!QFileInfo::exists(m_path))
        return true;
    QSettings settings(m_path, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kSection));
    for (int i = 0; i < kMaxKeys && settings.contains(entryKey(i)); ++i)
        settings.remove(entryKey(i));
    settings.remove(kCurrentKey);
    return finish(settings);
}

} // namespace kq
