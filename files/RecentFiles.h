#pragma once

#include <QString>
#include <QStringList>

namespace kq {

class SettingsStore;

/// The File menu's list of recently opened or saved image files, most recent first, kept in
/// Setting.ini (section "RecentFiles", keys File0 .. File7).
class RecentFiles
{
public:
    static constexpr int kMaxFiles = 8;

    /// The stored list: empty keys and repeated paths are left out, at most kMaxFiles.
    static QStringList load(const SettingsStore& store);
    /// Puts path at the top of the stored list (an older equal entry goes), cuts it to kMaxFiles
    /// and writes it. Returns the new list; the old one when path is empty.
    static QStringList add(const SettingsStore& store, const QString& path);
    /// list with path at the top, without an older equal entry, at most kMaxFiles long.
    static QStringList added(QStringList list, const QString& path);
};

} // namespace kq
