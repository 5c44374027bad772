#pragma once

#include "cli/CommandLine.h"

#include <QStringList>

#include <span>

namespace kq::cli {

/// Every option of kq3857v-cli.
std::span<const OptionSpec> cliOptions();

/// The whole help text.
QString helpText();

/// Parses and runs one command line (without the program name); returns the exit status.
/// Needs a QCoreApplication.
int runCommandLine(const QStringList& args);

} // namespace kq::cli
