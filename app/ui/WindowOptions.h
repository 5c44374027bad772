#pragma once

#include "app/Session.h"

#include <QString>
#include <QStringList>

namespace kq {

/// What the window program takes from its command line: the session options both programs take
/// (--simulate, --sim-*, --trace, --config, --lang, --catalogue, --verbose) and a FILE.
struct WindowOptions
{
    SessionOptions session;
    /// --lang: the language of this run (not stored); empty: the stored one.
    QString language;
    /// --catalogue: the chip catalogue; empty: the installed device.dat.
    QString cataloguePath;
    /// --config: the folder of Setting.ini and the Language folder; empty: the usual one.
    QString configFolder;
    /// FILE: an image to open into the buffer, or a .upf file to update the firmware with, once the
    /// window is up (the desktop's "Open With").
    QString openFile;
    /// --verbose: the program's log lines on stderr.
    bool verbose = false;
};

struct WindowOptionsResult
{
    bool ok = false;
    bool help = false;
    bool version = false; ///< --version: print the version and exit
    QString error;        ///< one line, when !ok
    WindowOptions options;
};

/// Parses the arguments (without the program name): --help, the session options and a FILE.
WindowOptionsResult parseWindowOptions(const QStringList& args);

/// The help text of the window program.
QString windowHelpText();

} // namespace kq
