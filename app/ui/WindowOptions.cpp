/*
 * Builds the window program's option table (help and version, then the shared session options) for
 * both parsing and the help text. parseWindowOptions checks in a fixed order: parse errors, then
 * help or version, then at most one FILE, then the session options, then the empty-value checks.
 * It returns at the first error with ok false and a one-line message.
 */
#include "app/ui/WindowOptions.h"

#include "app/CommandLine.h"
#include "app/SessionArguments.h"

#include <span>
#include <vector>

namespace kq {
namespace {

/// The window's own options, then those both programs take.
std::vector<OptionSpec> windowOptionSpecs()
{
    std::vector<OptionSpec> specs{
        OptionSpec{"help", 'h', nullptr, false, "show this help and exit"},
        OptionSpec{"version", 0, nullptr, false, "show the program's version and exit"}};
    // Appended after the window's own options, so the help lists those first.
    const std::span<const OptionSpec> shared = sessionOptionSpecs();
    specs.insert(specs.end(), shared.begin(), shared.end());
    return specs;
}

} // namespace

WindowOptionsResult parseWindowOptions(const QStringList& args)
{
    WindowOptionsResult result;
    const std::vector<OptionSpec> specs = windowOptionSpecs();
    const ParseResult parsed = parseCommandLine(args, specs);
    if (!parsed.ok) {
        result.error = parsed.error;
        return result;
    }
    const CommandLine& line = parsed.line;
    // This is checked before FILE and the session options, so extra arguments don't stop --help.
    // When both flags are given, help wins.
    if (line.has(QStringLiteral("help")) || line.has(QStringLiteral("version"))) {
        result.ok = true;
        result.help = line.has(QStringLiteral("help"));
        result.version = !result.help;
        return result;
    }
    // Example: "a.bin b.bin" fails and names "b.bin".
    if (line.positional.size() > 1) {
        result.error = QStringLiteral("unexpected argument '%1' (the window program opens one FILE at most)")
                           .arg(line.positional.at(1));
        return result;
    }
    if (!line.positional.isEmpty())
        result.options.openFile = line.positional.first();
    // On failure sessionOptionsFrom has already filled result.error, and result.ok is still false.
    if (!sessionOptionsFrom(line, &result.options.session, &result.error))
        return result;
    result.options.language = line.value(QStringLiteral("lang"));
    result.options.cataloguePath = line.value(QStringLiteral("catalogue"));
    result.options.configFolder = line.value(QStringLiteral("config"));
    result.options.verbose = line.has(QStringLiteral("verbose"));
    // An option that is present but has an empty value is an error, e.g. "--lang needs a value".
    // The fields filled above are then left, but ok stays false.
    for (const char* name : {"lang", "catalogue", "config"}) {
        if (line.has(QLatin1String(name)) && line.value(QLatin1String(name)).isEmpty()) {
            result.error = QStringLiteral("--%1 needs a value").arg(QLatin1String(name));
            return result;
        }
    }
    result.ok = true;
    return result;
}

QString windowHelpText()
{
    // Uses the same table as parsing, so the help lists exactly the options that are accepted.
    const std::vector<OptionSpec> specs = windowOptionSpecs();
    return QStringLiteral("Usage: kq3857v [OPTIONS] [FILE]\n"
                          "Window program of the KQ3857V USB chip programmer.\n"
                          "FILE: an image to open into the buffer, or a .upf file to update the\n"
                          "programmer's firmware with (after a question).\n"
                          "The command line program is kq3857v-cli.\n\n"
                          "Options:\n") +
           describeOptions(specs);
}

} // namespace kq
