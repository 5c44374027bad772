/*
 * Turns the back-end options of a parsed command line into SessionOptions, picks option
 * descriptions from the command line's table by name, and sets the log filter rules by verbosity.
 * sessionOptionsFrom first refuses each --sim-* option given without --simulate, then copies the
 * values as written, leaving range and spelling checks to the session.
 */
#include "cli/SessionArguments.h"

#include "cli/CliOptions.h"

#include <QLoggingCategory>

#include <cstring>

namespace kq::cli {

// Names are taken in the order given; for each, the first spec in cliOptions() with exactly that
// name is picked. A name with no spec is skipped without a word, and a name listed twice is picked
// twice.
std::vector<OptionSpec> pickOptions(std::span<const char* const> names)
{
    std::vector<OptionSpec> picked;
    for (const char* name : names) {
        for (const OptionSpec& spec : cliOptions()) {
            if (std::strcmp(spec.name, name) == 0) {
                picked.push_back(spec);
                break;
            }
        }
    }
    return picked;
}

void setLogRules(bool verbose)
{
    // The file readers' warnings are the very errors their callers print: each is said once.
    QLoggingCategory::setFilterRules(verbose ? QStringLiteral("kq.*.debug=false\nkq.files.warning=false")
                                             : QStringLiteral("kq.*=false"));
}

bool sessionOptionsFrom(const CommandLine& line, SessionOptions* options, QString* error)
{
    // Built in a local and written to *options only on success, so a refused line leaves the
    // caller's options as they were.
    SessionOptions result;
    result.simulate = line.has(QStringLiteral("simulate"));
    // Checked before any value is read, so the error names the first offending option in this list
    // order.
    for (const char* option : {"sim-chip", "sim-image", "sim-fault", "sim-speed"}) {
        if (!result.simulate && line.has(QLatin1String(option))) {
            *error = QStringLiteral("--%1 needs --simulate").arg(QLatin1String(option));
            return false;
        }
    }
    // simChip is set only when given, so it otherwise keeps its default from SessionOptions.
    if (line.has(QStringLiteral("sim-chip")))
        result.simChip = line.value(QStringLiteral("sim-chip"));
    result.simImage = line.value(QStringLiteral("sim-image"));
    result.simFaults = line.values(QStringLiteral("sim-fault"));
    if (line.has(QStringLiteral("sim-speed"))) {
        bool ok = false;
        result.simSpeed = line.value(QStringLiteral("sim-speed")).toDouble(&ok);
        if (!ok)
            result.simSpeed = -1; // refused by the session, with the range
    }
    if (line.has(QStringLiteral("trace")))
        result.traceFile = line.value(QStringLiteral("trace"));
    *options = result;
    return true;
}

} // namespace kq::cli
