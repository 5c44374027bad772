#include "cli/CliContext.h"
#include "cli/CommandLine.h"
#include "settings/AppPaths.h"

#include <QCoreApplication>

#include <array>

using namespace kq;
using namespace kq::cli;

namespace {

constexpr std::array kOptions = {
    OptionSpec{"help", 'h', nullptr, false, "show this help and exit"},
    OptionSpec{"catalogue", 0, "FILE", false, "read the chip catalogue from FILE instead of device.dat"},
    OptionSpec{"config", 0, "DIR", false, "keep Setting.ini and the Language folder in DIR"},
    OptionSpec{"type", 0, "T", false, "only chips of type T (\"SPI FLASH\", \"24 EEPROM\", ...)"},
    OptionSpec{"manufacturer", 0, "M", false, "only chips of manufacturer M"},
};

const char* const kUsage =
    "Usage: kq3857v-cli [OPTIONS] COMMAND [ARGS]\n"
    "Control program of the KQ3857V USB chip programmer.\n"
    "\n"
    "Commands:\n"
    "  list [PATTERN]           list catalogue chips whose name matches PATTERN\n"
    "                           (case-insensitive; '*' any run, '?' one character; the\n"
    "                           pattern need only match the beginning of the name)\n"
    "\n"
    "Options:\n";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    const ParseResult parsed = parseCommandLine(args, kOptions);
    CliContext ctx(parsed.line);
    if (!parsed.ok)
        return ctx.usageError(parsed.error);
    if (parsed.line.has(QStringLiteral("help"))) {
        ctx.out << kUsage << describeOptions(kOptions);
        return ExitOk;
    }
    if (parsed.line.has(QStringLiteral("config")))
        setConfigFolder(parsed.line.value(QStringLiteral("config")));

    if (parsed.line.positional.isEmpty())
        return ctx.usageError(QStringLiteral("no command given"));
    const QString command = parsed.line.positional.first();
    if (command == QLatin1String("list"))
        return runList(ctx);
    return ctx.usageError(QStringLiteral("unknown command '%1'").arg(command));
}
