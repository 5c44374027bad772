#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kq {

/// The user manual's file name.
inline constexpr char kManualFileName[] = "manual.html";

/// Folders the manual is looked for in, in order: the program folder, ../share/kq3857v beside it,
/// the installed data folder, and (for a build tree) the source tree's docs folder.
QStringList manualFolders();

/// The first folders entry that holds the manual, as a path; empty when none does.
QString findManual(const QStringList& folders = manualFolders());

/// Opens the manual with the desktop's viewer for HTML files. A missing manual or viewer is
/// silent (false returned); nothing is ever run through a shell.
bool openHelp(QWidget* parent);

} // namespace kq
