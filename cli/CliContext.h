#pragma once

#include "app/CommandLine.h"
#include "catalogue/ChipCatalogue.h"

#include <QFile>
#include <QString>
#include <QTextStream>

namespace kq::cli {

/// Exit statuses of the command line.
enum ExitStatus : int
{
    ExitOk = 0,
    ExitFailed = 1,       ///< the operation failed
    ExitUsage = 2,        ///< bad usage or bad input file
    ExitNotConnected = 3, ///< programmer not connected or not identified
    /// The reader of a read's data went away (read - | head): main ends the program by SIGPIPE,
    /// quietly, as other tools end there; a shell reports 128 + 13.
    ExitBrokenPipe = 141
};

/// What every command gets: the parsed line, the output streams and shared helpers.
class CliContext
{
public:
    explicit CliContext(const CommandLine& line);

    const CommandLine& line;
    QTextStream out; ///< status texts and results; standard output unless sendMessagesToStderr
    QTextStream err;

    /// Standard output carries data (a read into "-"): status texts go to standard error too.
    void sendMessagesToStderr();

    /// Loads the catalogue of --catalogue, or the installed device.dat. On failure prints the
    /// reason and returns false.
    bool loadCatalogue(ChipCatalogue& catalogue);

    /// Prints "kq3857v-cli: message" and a pointer to --help on stderr; returns ExitUsage. The
    /// message may quote names from outside (files, chips): it is printed through terminalText.
    int usageError(const QString& message);
    /// Prints "kq3857v-cli: message" (through terminalText) on stderr and returns status.
    int fail(const QString& message, int status);

private:
    QFile m_stderr;
};

/// The part of path's folders that exists but is a file ("a.bin" of "a.bin/x.hex"); empty when
/// there is none.
QString fileUsedAsFolder(const QString& path);
/// A file reader's error about path as the user should read it: the readers name a file by its
/// last part, the command line by the path as given; a path through a file says so.
QString fileError(const QString& error, const QString& path);

int runList(CliContext& ctx);
/// log: the production store's operation log, a table or CSV
int runLog(CliContext& ctx);
/// programmers: every attached programmer, its number, USB path, type and firmware version
int runProgrammers(CliContext& ctx);
int runInfo(CliContext& ctx);
int runDetect(CliContext& ctx);
/// erase, read FILE, write FILE, verify FILE, auto FILE
int runChipOperation(CliContext& ctx);
/// blank: the blank check of the -c chip
int runBlankCheck(CliContext& ctx);
/// compare FILE: the -c chip against FILE as write would place it
int runCompare(CliContext& ctx);
int runFirmware(CliContext& ctx);
/// encoder: store, show or program the -c encoder's parameters
int runEncoder(CliContext& ctx);
/// checksum FILE, checksum --chip: sum32, CRC-32 and SHA-256 on standard output
int runChecksum(CliContext& ctx);
/// produce: program the --project's parts one after another, each serial reserved and logged
int runProduce(CliContext& ctx);

} // namespace kq::cli
