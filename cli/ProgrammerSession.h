#pragma once

#include "app/OperationEngine.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "cli/CliContext.h"
#include "link/ConnectionMonitor.h"
#include "link/CQDDevice.h"
#include "link/UsbBackend.h"
#include "settings/CMultiLanguage.h"

#include <memory>
#include <optional>

namespace kq {
class SimulatedProgrammer;
class TracingBackend;
}

namespace kq::cli {

class ProgressPrinter;

/// Everything a programmer command needs, built from the command line: the language, the
/// catalogue, the chip, the USB backend (real or simulated, optionally traced), the device, the
/// buffer, the connection monitor and the operation engine.
class ProgrammerSession
{
public:
    explicit ProgrammerSession(CliContext& ctx);
    ~ProgrammerSession();

    /// Language and catalogue; the chip of -c when chipRequired (or when -c is given).
    /// Returns ExitOk or the exit status of the failure (already reported).
    int prepare(bool chipRequired);
    /// The USB backend, device, monitor and engine. Returns ExitOk or a failure status.
    int openLink();
    /// Finds and identifies the programmer. ExitNotConnected (reported) when it is not there.
    int connect();
    /// prepare, openLink and connect, for commands that load no file in between.
    int start(bool chipRequired = false);

    /// Runs an engine command and waits for it; prints the final status on stdout and returns
    /// the exit status for it.
    int runOperation(bool (OperationEngine::*command)());
    /// Runs an engine command and waits for it without printing its status. Returns the final
    /// status code, or nullopt when the engine did not start it (busy or not connected).
    std::optional<StatusCode> execute(bool (OperationEngine::*command)());

    /// The text of an IDS_ key in the current language.
    QString text(const char* key) const;

    CliContext& ctx;
    ChipCatalogue catalogue;
    std::unique_ptr<CMultiLanguage> language;
    const ChipRecord* chip = nullptr;
    bool includeOtp = false;
    DataBuffer buffer;

    std::unique_ptr<UsbBackend> usb;        // the real library or the simulator
    SimulatedProgrammer* simulator = nullptr; // points into usb when simulating
    std::unique_ptr<TracingBackend> tracer; // wraps usb with --trace
    std::unique_ptr<CQDDevice> device;
    std::unique_ptr<ConnectionMonitor> monitor;
    std::unique_ptr<OperationEngine> engine;
    std::unique_ptr<ProgressPrinter> progress;

private:
    int resolveChip(const QString& name, const ChipRecord** out, bool useFilters);
    UsbBackend& backend();
    const Clock& clock() const;
};

/// Exit status for an engine's final status code.
int exitStatusFor(StatusCode code);

} // namespace kq::cli
