/*
 * Works out where the program runs, where its configuration lives and where its read-only data
 * files are found. configFolder() and chosenConfigFolder() both check the override stored by
 * setConfigFolder() under g_mutex, then KQ3857V_CONFIG_DIR; only configFolder() goes on to the
 * program folder and the per-user folder. setConfigFolder() also redirects QSettings' user scope,
 * so it has to run before anything reads QSettings for it to take effect there.
 */
#include "settings/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <unistd.h>

namespace kq {
namespace {

// Guards g_configOverride, which holds an already cleaned folder, or an empty text when none was
// set.
QMutex g_mutex;
QString g_configOverride;

bool isInstalledLocation(const QString& folder)
{
#ifdef KQ_INSTALL_BINDIR
    const QFileInfo installed(QStringLiteral(KQ_INSTALL_BINDIR));
    // The exists() check stops a missing bin folder from matching a missing program folder, since
    // both would give an empty canonical path.
    if (installed.exists() && installed.canonicalFilePath() == QFileInfo(folder).canonicalFilePath())
        return true;
#endif
    return folder.startsWith(QLatin1String("/usr/"));
}

/// $XDG_CONFIG_HOME, or ~/.config.
QString userConfigBase()
{
    const QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    return QDir::cleanPath(base.isEmpty() ? QDir::homePath() + QLatin1String("/.config") : base);
}

} // namespace

QString programFolder()
{
    QString folder;
    // applicationDirPath() needs an application object; before one exists, or when it gives
    // nothing, the folder of the resolved /proc/self/exe link is used instead.
    if (QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty())
        folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return QDir::cleanPath(folder);
}

QString configFolder()
{
    {
        // The lock is released before the environment and the file system are consulted.
        QMutexLocker lock(&g_mutex);
        if (!g_configOverride.isEmpty())
            return g_configOverride;
    }
    const QString fromEnv = qEnvironmentVariable("KQ3857V_CONFIG_DIR");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(fromEnv);

    const QString program = programFolder();
    // access() with W_OK asks whether this process may write there; an installed copy is passed
    // over even when writable, so running it as root still uses the per-user folder.
    if (!isInstalledLocation(program) && ::access(QFile::encodeName(program).constData(), W_OK) == 0)
        return program;

    return QDir::cleanPath(userConfigBase() + QLatin1String("/kq3857v"));
}

void setConfigFolder(const QString& folder)
{
    QString userScope;
    {
        QMutexLocker lock(&g_mutex);
        g_configOverride = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
        userScope = g_configOverride;
    }
    // Without an override, QSettings goes back to the base folder itself ($XDG_CONFIG_HOME or
    // ~/.config), not its kq3857v subfolder.
    if (userScope.isEmpty())
        userScope = userConfigBase();
    // Qt's file dialog keeps its last folder, history and view in QSettings' user scope.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userScope);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, userScope);
}

QString chosenConfigFolder()
{
    {
        QMutexLocker lock(&g_mutex);
        if (!g_configOverride.isEmpty())
            return g_configOverride;
    }
    const QString fromEnv = qEnvironmentVariable("KQ3857V_CONFIG_DIR");
    // Stops before configFolder()'s program-folder and per-user fallbacks, so empty means neither
    // the option nor the variable chose a folder.
    return fromEnv.isEmpty() ? QString() : QDir::cleanPath(fromEnv);
}

QString findDataFile(const QString& name)
{
    const QString beside = programFolder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside))
        return beside;
    // An installed tree that was moved elsewhere: bin/ and share/kq3857v/ stay side by side.
    const QString relative = QDir::cleanPath(programFolder() + QLatin1String("/../share/kq3857v/") + name);
    if (QFileInfo::exists(relative))
        return relative;
#ifdef KQ_INSTALL_DATADIR
    const QString installed = QStringLiteral(KQ_INSTALL_DATADIR) + QLatin1Char('/') + name;
    if (QFileInfo::exists(installed))
        return installed;
#endif
    // Even when nothing exists there, the caller still gets a path it can report.
    return beside;
}

} // namespace kq
