#pragma once

#include <QString>

namespace kq {

/// Folder of the running executable, without a trailing separator.
QString programFolder();

/// Folder that holds Setting.ini and the Language folder.
///
/// In order: a folder set with setConfigFolder(); the environment variable KQ3857V_CONFIG_DIR;
/// the program folder when it is writable and the program does not run from its installed
/// location (portable use, the build tree); otherwise $XDG_CONFIG_HOME/kq3857v
/// (usually ~/.config/kq3857v).
QString configFolder();

/// Makes configFolder() return this folder from now on (an empty text restores the rule above).
/// Used by the command line's --config option and by tests.
///
/// A chosen folder also holds what would otherwise go to the user's own configuration folder
/// (the file dialogs' folder history, and the state Qt's dialogs keep through QSettings in the
/// user scope), so two programs started with different folders share none of it.
void setConfigFolder(const QString& folder);

/// The folder chosen with setConfigFolder() or KQ3857V_CONFIG_DIR; empty when neither chose one.
QString chosenConfigFolder();

/// Path of a read-only data file (device.dat, sounds): beside the executable first, then in
/// ../share/kq3857v relative to it, then in the installed data folder. Returns the path beside the executable
/// when neither exists.
QString findDataFile(const QString& name);

} // namespace kq
