#pragma once

#include "app/OperationEngine.h"
#include "app/Session.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "cli/CliContext.h"
#include "cli/Interrupts.h"
#include "files/ImageFile.h"
#include "production/Project.h"
#include "settings/CMultiLanguage.h"

#include <memory>
#include <optional>

namespace kq {
class OperationRecorder;
class StoreClient;
} // namespace kq

namespace kq::cli {

class ProgressPrinter;

/// Everything a programmer command needs, built from the command line: the language, the
/// catalogue, the chip, the buffer, and the core's session (back end, device thread, connection,
/// engine) with the progress printer on it.
class ProgrammerSession
{
public:
    explicit ProgrammerSession(CliContext& ctx);
    ~ProgrammerSession();

    /// Language and catalogue; the project of --project (its chip, Include OTP) or the chip of -c
    /// when chipRequired (or when -c is given). Returns ExitOk or the exit status of the failure
    /// (already reported).
    int prepare(bool chipRequired);
    /// The core session on the back end the options choose, with every command it runs logged
    /// into the store (--store, --station). Returns ExitOk or a failure status.
    int openLink();
    /// Finds and identifies the programmer. ExitNotConnected (reported) when it is not there, or
    /// when it runs its bootloader and the command needs its firmware (unless allowBootloader).
    /// With several programmers attached and no --programmer it talks to none of them: ExitUsage
    /// (reported), unless everyProgrammer is set.
    int connect(bool allowBootloader = false);
    /// prepare, openLink and connect, for commands that load no file in between.
    int start(bool chipRequired = false, bool allowBootloader = false);

    /// Runs an engine command and waits for it; prints the final status on stdout and returns
    /// the exit status for it. complete, when given, runs after the command succeeded and before
    /// its status is printed, so that "successful" is said only once what the command promised
    /// beyond the chip (a saved file, printed checksums) is done too; a status other than ExitOk
    /// from it (already reported) is the command's.
    int runOperation(bool (OperationEngine::*command)(), const std::function<int()>& complete = {});
    /// Runs an engine command and waits for it without printing its status. Returns the final
    /// status code, or nullopt when the engine did not start it (busy or not connected).
    std::optional<StatusCode> execute(bool (OperationEngine::*command)());
    /// Runs start on the engine and waits for operationCompleted; nullopt when it did not start.
    std::optional<StatusCode> execute(const std::function<bool()>& start);

    /// Where a status line goes: standard output for a success and for the answers of blank and
    /// compare (not blank, they differ); standard error for anything else (a failure, a failed
    /// verify, no programmer). A cancel is reported on standard output, as what was asked for.
    QTextStream& statusStream(StatusCode code) const;
    /// The text of an IDS_ key in the current language.
    QString text(const char* key) const;
    OperationEngine& engine() { return core.engine(); }
    /// Ctrl+C or SIGTERM arrived: prints the cancelled text and returns its exit status.
    int interrupted(StatusCode code);

    /// Puts the project's image into the buffer as its Buffer Setting places it. Returns ExitOk
    /// or the reported failure status (an image that changed since the project was made: 2).
    int loadProjectImage();
    /// The Auto steps: --steps, else the project's, else the stored ones; a usage error (reported,
    /// status in *status) for an unknown step or an empty sequence.
    std::optional<QStringList> autoSteps(int* status);
    /// Waits until every log line of the commands run so far is stored or has failed (and its
    /// warning is printed): the log is written on its own thread, and the program must not end
    /// before it is.
    void flushLog();
    /// The store URI of --store, else the settings', else the default one.
    QString storeUri() const;
    /// The station name of --station, else the settings', else the host name.
    QString stationName() const;

    CliContext& ctx;
    /// Set by a command that drives every attached programmer itself (produce --all): connect()
    /// then does not ask which one to use.
    bool everyProgrammer = false;
    ChipCatalogue catalogue;
    std::unique_ptr<CMultiLanguage> language;
    const ChipRecord* chip = nullptr;
    bool includeOtp = false;
    DataBuffer buffer;
    Session core;
    std::unique_ptr<ProgressPrinter> progress;
    std::unique_ptr<InterruptGuard> interrupts;
    /// --project: the project and its file; the project's folder resolves its image paths.
    std::optional<Project> project;
    QString projectPath;
    std::unique_ptr<StoreClient> store;
    std::unique_ptr<OperationRecorder> recorder;

private:
    int openProject();
    int resolve(const QString& name, const ChipRecord** out, bool useFilters);
};

/// Exit status for an engine's final status code.
int exitStatusFor(StatusCode code);

/// Loads FILE into the session's buffer as File > Open would (--file-offset, --buffer-offset,
/// --fill), and says what did not fit: bytes beyond the chip are left out with a warning, and an
/// image that places no byte at all is refused unless allowEmpty or --allow-empty (the chip would
/// get the fill alone). Returns ExitOk or the (reported) failure status.
int loadInput(ProgrammerSession& session, const QString& path, bool allowEmpty = false);
/// The format --format names (runCommandLine has checked the name), or nothing: then a file is
/// read in the format its content shows, else its extension's, and saved in its extension's.
std::optional<ImageFormat> namedImageFormat(const CliContext& ctx);
/// ExitOk when the chip's contents can be read as an image; otherwise says why (an unknown chip
/// type, an encoder) and returns the failure status.
int refuseUnreadableChip(CliContext& ctx, const ChipRecord& chip);

} // namespace kq::cli
