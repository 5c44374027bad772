// The command-line parser with the real option table. The input is split into arguments at
// zero bytes; each argument is UTF-8.

#include "FuzzSupport.h"

#include "app/CommandLine.h"
#include "cli/CliOptions.h"
#include "settings/SettingsStore.h"
#include "sim/SimFault.h"

#include <QSet>

#include <vector>

using namespace kq;
using namespace kq::cli;
using kq::fuzz::require;

namespace {

// Finds an option's table entry by exact, case-sensitive name; a nullptr result means the parser
// accepted a name the table does not hold.
const OptionSpec* specOf(const QString& name)
{
    for (const OptionSpec& o : cliOptions()) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QStringList args;
    std::size_t start = 0;
    // Runs one step past the end so the last argument is always emitted: an empty input gives one
    // empty argument, and "a\0" gives "a" and "".
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            args << QString::fromUtf8(reinterpret_cast<const char*>(data + start), qsizetype(i - start));
            start = i + 1;
        }
    }

    const ParseResult r = parseCommandLine(args, cliOptions());
    if (!r.ok) {
        require(!r.error.isEmpty(), "a refused line without a message");
        return 0;
    }
    require(r.error.isEmpty(), "an accepted line with an error");

    // Every word is accounted for: as a positional word, an option, or an option's value.
    qsizetype words = r.line.positional.size();
    QSet<QString> seen;
    // given() holds one name per occurrence, so each adds one word; an option's value is not
    // counted, so the tally is a lower bound on the words used.
    for (const QString& name : r.line.given()) {
        const OptionSpec* spec = specOf(name);
        require(spec != nullptr, "an option outside the table was accepted");
        require(spec->repeatable || !seen.contains(name), "a single option was accepted twice");
        seen.insert(name);
        require(r.line.has(name), "a given option is not there");
        words += 1;
    }
    require(words <= args.size(), "more words came out than went in");
    for (const QString& name : seen) {
        const QStringList values = r.line.values(name);
        // For each distinct option, values() must hold one entry per occurrence in given(), and
        // value() must be the last of them.
        require(values.size() == r.line.given().count(name), "values and given options disagree");
        require(values.last() == r.line.value(name), "value is not the last one given");
    }

    // The values that are parsed further on.
    for (const QString& fault : r.line.values(QStringLiteral("sim-fault"))) {
        std::vector<SimFault> faults;
        QString error;
        // Only a refusal is checked, and it must carry a message.
        if (!parseSimFaults(fault, faults, &error))
            require(!error.isEmpty(), "a refused fault without a message");
    }
    // The result is not checked: the call runs only to put any text through splitSetting.
    splitSetting(r.line.value(QStringLiteral("steps")), true);
    return 0;
}
