/*
 * Lists the options both programs share, sets the log filter rules, and turns a parsed command
 * line into SessionOptions. sessionOptionsFrom first refuses any --sim-* option given without
 * --simulate, then reads each value in turn. A number that does not parse becomes a value outside
 * its range (0 programmers, speed -1), so Session::open refuses it with the range. The options are
 * built in a local copy and written out only on success, so a refused line leaves the caller's
 * options as they were.
 */
#include "app/SessionArguments.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <array>

namespace kq {
namespace {

// The fourth field is true only for sim-chip and sim-fault, the two options read below with
// values() rather than value().
constexpr std::array kSessionOptions = {
    OptionSpec{"simulate", 0, nullptr, false, "use the simulated programmer instead of USB"},
    OptionSpec{"sim-programmers", 0, "N", false,
               "simulate N programmers (1 to 16) at USB paths 1-1, 1-2, ..., each with its own socket"},
    OptionSpec{
        "sim-chip", 0, "[P:]NAME", true,
        "chip in the simulator's socket (default: the selected chip; '' empty); P: programmer P's only"},
    OptionSpec{"sim-image", 0, "FILE", false,
               "keep the simulated chip's memory in FILE between runs ({n}: the programmer's number)"},
    OptionSpec{"sim-fault", 0, "[P:]KIND[@N]", true,
               "inject a fault at bulk transfer N: timeout, short, unplug, busy-forever, selfcheck-fail, "
               "no-type, wrong-id; P: on programmer P only"},
    OptionSpec{"sim-speed", 0, "F", false,
               "simulated time runs F times faster (default 20; 0: no step takes real time); elapsed "
               "times are the hardware's, whatever F"},
    OptionSpec{"trace", 0, "FILE", false, "log every USB transfer to FILE"},
    OptionSpec{"programmer", 0, "ID", false,
               "with several programmers attached: the one at USB path ID (1-4.2) or number ID in "
               "the programmers list"},
    OptionSpec{"lang", 0, "NAME", false, "show texts in language NAME for this run"},
    OptionSpec{"catalogue", 0, "FILE", false, "read the chip catalogue from FILE instead of device.dat"},
    OptionSpec{"config", 0, "DIR", false, "keep Setting.ini and the Language folder in DIR"},
    OptionSpec{"verbose", 0, nullptr, false, "also print the program's log lines (kq.link: ...) on stderr"},
};

} // namespace

std::span<const OptionSpec> sessionOptionSpecs()
{
    return kSessionOptions;
}

// Verbose still hides every kq debug line and the kq.files warnings; otherwise every kq category
// is silenced.
void setLogRules(bool verbose)
{
    // The file readers' warnings are the very errors their callers print: each is said once.
    QLoggingCategory::setFilterRules(verbose ? QStringLiteral("kq.*.debug=false\nkq.files.warning=false")
                                             : QStringLiteral("kq.*=false"));
}

bool sessionOptionsFrom(const CommandLine& line, SessionOptions* options, QString* error)
{
    SessionOptions result;
    result.simulate = line.has(QStringLiteral("simulate"));
    // The options are checked in this fixed order, so the error names the first one given:
    // --sim-image with --sim-fault, without --simulate, reports --sim-image.
    for (const char* option : {"sim-programmers", "sim-chip", "sim-image", "sim-fault", "sim-speed"}) {
        if (!result.simulate && line.has(QLatin1String(option))) {
            *error = QStringLiteral("--%1 needs --simulate").arg(QLatin1String(option));
            return false;
        }
    }
    if (line.has(QStringLiteral("sim-programmers"))) {
        bool ok = false;
        // "abc" or "" leaves ok false and becomes 0.
        result.simProgrammers = line.value(QStringLiteral("sim-programmers")).toInt(&ok);
        if (!ok)
            result.simProgrammers = 0; // refused by the session, with the range
    }
    // "P:NAME" fills programmer P's socket; a chip name never starts with digits and a colon.
    static const QRegularExpression numbered(QStringLiteral("^(\\d+):(.*)$"));
    // "2:NAME" sets programmer 2's socket and "2:" empties it; a plain value, "" included, sets
    // every other socket. A later value for the same socket replaces an earlier one.
    for (const QString& value : line.values(QStringLiteral("sim-chip"))) {
        const QRegularExpressionMatch m = numbered.match(value);
        if (m.hasMatch())
            result.simChipAt[m.captured(1).toInt()] = m.captured(2);
        else
            result.simChip = value;
    }
    if (line.has(QStringLiteral("programmer"))) {
        // Trimmed first, so a value of only spaces counts as empty and is refused.
        result.programmer = line.value(QStringLiteral("programmer")).trimmed();
        if (result.programmer.isEmpty()) {
            *error =
                QStringLiteral("--programmer needs a USB path (1-4.2) or a number from the programmers list");
            return false;
        }
    }
    result.simImage = line.value(QStringLiteral("sim-image"));
    result.simFaults = line.values(QStringLiteral("sim-fault"));
    if (line.has(QStringLiteral("sim-speed"))) {
        bool ok = false;
        // -1 is used because 0 is a valid speed (no real-time waits).
        result.simSpeed = line.value(QStringLiteral("sim-speed")).toDouble(&ok);
        if (!ok)
            result.simSpeed = -1; // refused by the session, with the range
    }
    if (line.has(QStringLiteral("trace")))
        result.traceFile = line.value(QStringLiteral("trace"));
    *options = result;
    return true;
}

} // namespace kq
