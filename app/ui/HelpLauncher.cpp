/*
 * Finds the HTML user manual and hands it to the desktop's viewer: manualFolders builds the
 * ordered search list, findManual returns the first readable copy in it, and openHelp logs and
 * returns false when no copy or no viewer is found.
 */
#include "app/ui/HelpLauncher.h"

#include "settings/AppPaths.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcHelp, "kq.help")

namespace kq {

QStringList manualFolders()
{
    const QString program = programFolder();
    // The share path is cleaned, so a program folder /opt/x/bin gives /opt/x/share/kq3857v;
    // removeDuplicates then drops any repeated entry.
    QStringList folders{program, QDir::cleanPath(program + QLatin1String("/../share/kq3857v"))};
#ifdef KQ_INSTALL_DATADIR
    folders << QStringLiteral(KQ_INSTALL_DATADIR);
#endif
    folders.removeDuplicates();
    return folders;
}

QString findManual(const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QFileInfo file(folder + QLatin1Char('/') + QLatin1String(kManualFileName));
        // A directory or unreadable file of that name is skipped and the search moves on.
        if (file.isFile() && file.isReadable())
            return file.absoluteFilePath();
    }
    return {};
}

bool openHelp(QWidget* parent)
{
    Q_UNUSED(parent);
    const QString manual = findManual();
    if (manual.isEmpty()) {
        qCInfo(lcHelp) << "no user manual found in" << manualFolders();
        return false;
    }
    // The desktop picks the viewer; the path goes over as a URL, never into a command line.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(manual))) {
        qCInfo(lcHelp) << "no viewer opened" << manual;
        return false;
    }
    return true;
}

} // namespace kq
