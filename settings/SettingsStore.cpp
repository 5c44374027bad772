#include "settings/SettingsStore.h"

#include "settings/AppPaths.h"
#include "settings/IniDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcSettings, "kq.settings")

namespace kq {
namespace {

// One lock for every settings file of the process: a read never sees half a write of another
// thread, and two writers never lose each other's change.
QMutex g_fileLock;

QString readUtf8File(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

} // namespace

SettingsStore::SettingsStore(QString filePath) : m_path(std::move(filePath)) {}

bool SettingsStore::exists() const
{
    return QFileInfo::exists(m_path);
}

QString SettingsStore::read(const QString& section, const QString& key, const QString& def) const
{
    QString text;
    {
        QMutexLocker lock(&g_fileLock);
        text = readUtf8File(m_path);
    }
    bool found = false;
    const QString v = IniDocument(text).value(section, key, &found);
    if (!found)
        return def;
    return v.left(kMaxSettingLength);
}

bool SettingsStore::write(const QString& section, const QString& key, const QString& value) const
{
    QMutexLocker lock(&g_fileLock);
    IniDocument doc(readUtf8File(m_path));
    doc.setValue(section, key, value);

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings) << "cannot write" << m_path << out.errorString();
        return false;
    }
    out.write(doc.toText().toUtf8());
    if (!out.commit()) {
        qCWarning(lcSettings) << "cannot write" << m_path << out.errorString();
        return false;
    }
    return true;
}

QString settingsFilePath()
{
    return configFolder() + QLatin1String("/Setting.ini");
}

SettingsStore settingsStore()
{
    return SettingsStore(settingsFilePath());
}

QString readSetting(const QString& section, const QString& key, const QString& def)
{
    return settingsStore().read(section, key, def);
}

bool writeSetting(const QString& section, const QString& key, const QString& value)
{
    return settingsStore().write(section, key, value);
}

QStringList splitSetting(const QString& value, bool keepEmpty)
{
    QStringList items;
    // An empty value is an empty list, not a list of one empty item.
    if (value.trimmed().isEmpty())
        return items;
    for (const QString& part : value.split(QLatin1Char('|'))) {
        const QString item = part.trimmed();
        if (!item.isEmpty() || keepEmpty)
            items << item;
    }
    return items;
}

} // namespace kq
