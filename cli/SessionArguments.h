#pragma once

#include "app/Session.h"
#include "cli/CommandLine.h"

#include <QString>

#include <span>
#include <vector>

namespace kq::cli {

/// The options that choose how a front end reaches the programmer, where it keeps its files, its
/// language and its catalogue:
/// both the command line and the window program take them, with the same words and checks.
inline constexpr const char* kSessionOptionNames[] = {"simulate", "sim-chip",  "sim-image", "sim-fault",
                                                      "sim-speed", "trace",   "config",    "lang",
                                                      "catalogue", "verbose"};

/// Sends the program's own log lines (kq.link, kq.catalogue, ...) to stderr only when verbose:
/// otherwise a run shows nothing but its results and errors. QT_LOGGING_RULES still overrides.
void setLogRules(bool verbose);

/// The command line's descriptions of the named options, in the order named (for another
/// program's own option table and help text).
std::vector<OptionSpec> pickOptions(std::span<const char* const> names);

/// The back-end options of a parsed line. --sim-* without --simulate is refused; error gets a
/// one-line reason. Values the session checks itself (the speed's range, a fault's spelling, a
/// socket chip's name) are passed on for Session::open to refuse.
bool sessionOptionsFrom(const CommandLine& line, SessionOptions* options, QString* error);

} // namespace kq::cli
