#pragma once

#include "app/CommandLine.h"

#include <QStringList>

#include <span>

namespace kq::cli {

/// "checksum --chip" (the chip's contents) is a switch of its own, unlike "--chip NAME"
/// (-c NAME): markChecksumChipSwitch renames a "--chip" after the checksum command that has no
/// value after it (the line ends, or another option follows), or whose chip is named elsewhere on
/// the line too (the word after it is then a FILE beside --chip), to this hidden switch.
inline constexpr char kChecksumChipSwitch[] = "checksum-of-chip";
QStringList markChecksumChipSwitch(const QStringList& args, std::span<const OptionSpec> options);

/// Every option of kq3857v-cli.
std::span<const OptionSpec> cliOptions();

/// The whole help text.
QString helpText();

/// Parses and runs one command line (without the program name); returns the exit status.
/// Needs a QCoreApplication.
int runCommandLine(const QStringList& args);

} // namespace kq::cli
