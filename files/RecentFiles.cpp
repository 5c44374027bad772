#include "files/RecentFiles.h"

#include "settings/SettingsStore.h"

namespace kq {
namespace {

const QString kSection = QStringLiteral("RecentFiles");

QString fileKey(int index)
{
    return QStringLiteral("File%1").arg(index);
}

} // namespace

QStringList RecentFiles::load(const SettingsStore& store)
{
    QStringList list;
    for (int i = 0; i < kMaxFiles; ++i) {
        const QString path = store.read(kSection, fileKey(i));
        if (!path.isEmpty() && !list.contains(path))
            list.append(path);
    }
    return list;
}

QStringList RecentFiles::added(QStringList list, const QString& path)
{
    if (path.isEmpty())
        return list;
    // File names on this system differ by letter case, so only the same spelling is the same file.
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > kMaxFiles)
        list.removeLast();
    return list;
}

QStringList RecentFiles::add(const SettingsStore& store, const QString& path)
{
    const QStringList old = load(store);
    const QStringList list = added(old, path);
    if (list == old)
        return list;
    // Every key is written, so a shorter list leaves no stale entry behind.
    for (int i = 0; i < kMaxFiles; ++i)
        store.write(kSection, fileKey(i), i < list.size() ? list.at(i) : QString());
    return list;
}

} // namespace kq
