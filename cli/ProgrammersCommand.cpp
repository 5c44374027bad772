#include "app/ProgrammerBus.h"
#include "app/Session.h"
#include "app/SessionArguments.h"
#include "cli/CliContext.h"
#include "cli/TerminalText.h"
#include "link/CQDDevice.h"

#include <algorithm>
#include <vector>

namespace kq::cli {
namespace {

/// One line of the listing: the programmer's identity, and what it said or why it said nothing.
struct ProgrammerLine
{
    ProgrammerEntry entry;
    bool answered = false;
    QString type;
    QString version;
    QString reason; ///< why it was not identified
};

ProgrammerLine identify(ProgrammerBus& bus, const ProgrammerEntry& entry)
{
    ProgrammerLine line{entry};
    CQDDevice device(bus.usb(), bus.clock(entry.path));
    device.setProgrammerPath(entry.path);
    if (!device.openProgrammer()) {
        // Listed a moment ago: it left the bus since, or the system refuses it to this user.
        line.reason =
            QStringLiteral("cannot be opened (unplugged just now, or no permission: see the udev rule)");
        return line;
    }
    line.answered = device.identifyProgrammer(&line.type, &line.version);
    if (!line.answered)
        line.reason = QStringLiteral("does not answer (restart it: unplug it and plug it in again)");
    device.closeProgrammer();
    return line;
}

} // namespace

int runProgrammers(CliContext& ctx)
{
    if (ctx.line.positional.size() != 1)
        return ctx.usageError(QStringLiteral("programmers takes no arguments"));
    // The listing covers every programmer; a choice of one would be ignored without a word.
    if (ctx.line.has(QStringLiteral("programmer")))
        return ctx.usageError(QStringLiteral("--programmer chooses the programmer of another command; "
                                             "programmers lists them all"));

    SessionOptions options;
    QString error;
    if (!sessionOptionsFrom(ctx.line, &options, &error))
        return ctx.usageError(error);
    // The simulated sockets (--sim-chip) take catalogue chips.
    ChipCatalogue catalogue;
    if (options.simulate && !ctx.loadCatalogue(catalogue))
        return ExitUsage;
    bool badOption = false;
    const std::shared_ptr<ProgrammerBus> bus =
        ProgrammerBus::open(options, catalogue, nullptr, &error, &badOption);
    if (!bus)
        return badOption ? ctx.usageError(error) : ctx.fail(error, ExitUsage);

    const std::vector<ProgrammerEntry> entries = bus->list();
    if (entries.empty())
        return ctx.fail(QStringLiteral("no programmer is connected"), ExitNotConnected);

    std::vector<ProgrammerLine> lines;
    qsizetype pathWidth = 1;
    // Without a path (a system whose kernel does not name USB ports) a programmer is shown as "-";
    // only one of them can be told apart then, the first.
    auto shownPath = [](const QString& path) {
        return path.isEmpty() ? QStringLiteral("-") : terminalText(path);
    };
    for (const ProgrammerEntry& entry : entries) {
        lines.push_back(identify(*bus, entry));
        pathWidth = std::max(pathWidth, shownPath(entry.path).size());
    }
    // Number, USB path, then type and firmware version: the first two are what --programmer takes.
    const int numberWidth = int(QString::number(entries.size()).size());
    bool allAnswered = true;
    for (const ProgrammerLine& line : lines) {
        ctx.out << QStringLiteral("%1").arg(line.entry.index, numberWidth) << "  "
                << shownPath(line.entry.path).leftJustified(pathWidth) << "  ";
        if (line.answered)
            ctx.out << terminalText(line.type) << "  " << terminalText(line.version) << '\n';
        else
            ctx.out << "(" << line.reason << ")\n";
        allAnswered = allAnswered && line.answered;
    }
    ctx.out.flush();
    if (!allAnswered)
        return ctx.fail(QStringLiteral("a programmer was not identified"), ExitNotConnected);
    return ExitOk;
}

} // namespace kq::cli
