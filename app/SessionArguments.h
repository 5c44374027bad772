#pragma once

#include "app/CommandLine.h"
#include "app/Session.h"

#include <QString>

#include <span>

namespace kq {

/// The options both programs take, with the same words and checks: how the program reaches the
/// programmer (--simulate, --sim-*, --trace), where it keeps its files (--config), its language
/// (--lang), its catalogue (--catalogue) and its log (--verbose). Each program adds its own
/// options to these.
std::span<const OptionSpec> sessionOptionSpecs();

/// Sends the program's own log lines (kq.link, kq.catalogue, ...) to stderr only when verbose:
/// otherwise a run shows nothing but its results and errors. QT_LOGGING_RULES still overrides.
void setLogRules(bool verbose);

/// The back-end options of a parsed line. --sim-* without --simulate is refused; error gets a
/// one-line reason. Values the session checks itself (the speed's range, a fault's spelling, a
/// socket chip's name) are passed on for Session::open to refuse.
bool sessionOptionsFrom(const CommandLine& line, SessionOptions* options, QString* error);

} // namespace kq
