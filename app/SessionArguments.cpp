#include "app/SessionArguments.h"

#include <QLoggingCategory>

#include <array>

namespace kq {
namespace {

constexpr std::array kSessionOptions = {
    OptionSpec{"simulate", 0, nullptr, false, "use the simulated programmer instead of USB"},
    OptionSpec{"sim-chip", 0, "NAME", false,
               "chip in the simulator's socket (default: the selected chip; '' empty)"},
    OptionSpec{"sim-image", 0, "FILE", false, "keep the simulated chip's memory in FILE between runs"},
    OptionSpec{"sim-fault", 0, "KIND[@N]", true,
               "inject a fault at bulk transfer N: timeout, short, unplug, busy-forever, selfcheck-fail, "
               "no-type, wrong-id"},
    OptionSpec{"sim-speed", 0, "F", false,
               "simulated time runs F times faster (default 20; 0: no step takes real time); elapsed "
               "times are the hardware's, whatever F"},
    OptionSpec{"trace", 0, "FILE", false, "log every USB transfer to FILE"},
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
    for (const char* option : {"sim-chip", "sim-image", "sim-fault", "sim-speed"}) {
        if (!result.simulate && line.has(QLatin1String(option))) {
            *error = QStringLiteral("--%1 needs --simulate").arg(QLatin1String(option));
            return false;
        }
    }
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

} // namespace kq
