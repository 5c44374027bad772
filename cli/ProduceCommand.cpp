// The produce command: a project's parts programmed one after another, each part's serial reserved
// in the store before it is programmed and ended with its log line, through the same ProductionRun
// the window's production mode uses.
#include "app/OperationRecorder.h"
#include "app/ProductionRun.h"
#include "app/StoreClient.h"
#include "cli/CliContext.h"
#include "cli/GangProduce.h"
#include "cli/ProgrammerSession.h"
#include "cli/ProduceLines.h"
#include "cli/ProgressPrinter.h"
#include "cli/TerminalText.h"
#include "production/SerialRule.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

#include <unistd.h>

namespace kq::cli {
namespace {

constexpr int kMaxCount = 1000000;

/// How often a wait on the run looks for Ctrl+C or SIGTERM: the handler may only set a flag.
constexpr int kSignalPollMs = 50;

/// Runs the event loop until done() holds. A Ctrl+C or SIGTERM meanwhile calls onSignal once (the
/// run is then stopped) and the wait goes on until the run has ended the part.
void waitFor(const std::function<bool()>& done, const std::function<void()>& onSignal)
{
    QEventLoop loop;
    QTimer poll;
    bool signalled = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!done() && !signalled && InterruptGuard::signal() != 0) {
            signalled = true;
            onSignal();
        }
    });
    poll.start(kSignalPollMs);
    while (!done())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

/// The counts and the clock of a run, and its lines.
struct Tally
{
    int parts = 0;
    int passed = 0;
    QElapsedTimer wall; ///< from the first part's start

    void partStarting()
    {
        if (!wall.isValid())
            wall.start();
        ++parts;
    }
};

void printPart(CliContext& ctx, Tally& tally, const PartOutcome& outcome)
{
    if (outcome.passed())
        ++tally.passed;
    ctx.out << terminalText(partLine(tally.parts, outcome)) << '\n';
    // Each line is out before the next part starts: a station killed later has said all it did.
    ctx.out.flush();
}

void printSummary(CliContext& ctx, const Tally& tally)
{
    ctx.out << "summary: "
            << summaryText(tally.parts, tally.passed, tally.wall.isValid() ? tally.wall.elapsed() : 0)
            << '\n';
    ctx.out.flush();
}

/// --no-store: the same parts as produce programs, each counter serial put into the buffer here,
/// nothing reserved or logged; the baseline the benchmark holds production against.
int produceWithoutStore(ProgrammerSession& session, int count)
{
    CliContext& ctx = session.ctx;
    const Project& project = *session.project;
    if (project.serial.kind == SerialRule::Kind::List || project.encoder)
        return ctx.usageError(QStringLiteral("--no-store runs projects with a counter serial or none"));
    if (const int s = session.loadProjectImage(); s != ExitOk)
        return s;
    int status = ExitOk;
    const std::optional<QStringList> steps = session.autoSteps(&status);
    if (!steps)
        return status;
    session.engine().setAutoSequence(*steps);
    Tally tally;
    for (int i = 0; i < count && InterruptGuard::signal() == 0; ++i) {
        PartOutcome outcome;
        if (project.serial.kind == SerialRule::Kind::Counter) {
            QString error;
            const std::optional<std::uint64_t> value = counterValue(project.serial, std::uint64_t(i), &error);
            const std::optional<QByteArray> bytes =
                value ? encodeSerialValue(project.serial, *value, &error) : std::nullopt;
            if (!bytes)
                return ctx.fail(error, ExitFailed);
            BufferAccess access(session.buffer);
            if (project.serial.address + std::uint64_t(bytes->size()) > access.size())
                return ctx.fail(QStringLiteral("the serial lies beyond the chip"), ExitFailed);
            std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes->constData()), bytes->size(),
                        access.data() + project.serial.address);
            outcome.serial = QString::number(*value);
        }
        tally.partStarting();
        QElapsedTimer part;
        part.start();
        const std::optional<StatusCode> code = session.execute(&OperationEngine::autoProgram);
        outcome.realMs = part.elapsed();
        outcome.code = code.value_or(0);
        if (!code)
            outcome.result = QStringLiteral("fail");
        else if (*code & bits(OperationResult::Cancelled))
            outcome.result = QStringLiteral("cancelled");
        else if (*code & bits(OperationResult::Success))
            outcome.result = QStringLiteral("pass");
        else
            outcome.result = QStringLiteral("fail");
        if (!outcome.passed())
            outcome.text = session.engine().lastStatusText();
        printPart(ctx, tally, outcome);
    }
    printSummary(ctx, tally);
    if (InterruptGuard::signal() != 0)
        return InterruptGuard::exitStatus();
    return tally.passed == tally.parts ? ExitOk : ExitFailed;
}

/// Options that say how a part is programmed: the project says that for every part of a run.
constexpr const char* kProjectDecides[] = {"steps", "otp",    "file-offset", "buffer-offset",
                                           "fill",  "format", "allow-empty"};

} // namespace

int runProduce(CliContext& ctx)
{
    if (ctx.line.positional.size() != 1)
        return ctx.usageError(QStringLiteral("produce takes no arguments"));
    if (!ctx.line.has(QStringLiteral("project")))
        return ctx.usageError(QStringLiteral("produce needs a project: --project FILE"));
    for (const char* option : kProjectDecides) {
        if (ctx.line.has(QLatin1String(option)))
            return ctx.usageError(QStringLiteral("--%1: in production the project says how each part is "
                                                 "programmed")
                                      .arg(QLatin1String(option)));
    }
    std::optional<int> count;
    if (ctx.line.has(QStringLiteral("count"))) {
        bool ok = false;
        const int n = ctx.line.value(QStringLiteral("count")).toInt(&ok, 10);
        if (!ok || n < 1 || n > kMaxCount)
            return ctx.usageError(
                QStringLiteral("--count takes a number of parts from 1 to %1").arg(kMaxCount));
        count = n;
    }
    // Without a terminal nobody can say when the next part is in the socket.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (!terminal && !count)
        return ctx.usageError(QStringLiteral("produce without a terminal needs --count N"));

    const bool all = ctx.line.has(QStringLiteral("all"));
    if (all && ctx.line.has(QStringLiteral("programmer")))
        return ctx.usageError(QStringLiteral("--all runs every programmer: it takes no --programmer"));
    if (all && ctx.line.has(QStringLiteral("no-store")))
        return ctx.usageError(
            QStringLiteral("--all takes its serials from the store: it takes no --no-store"));

    ProgrammerSession session(ctx);
    if (const int s = session.prepare(true); s != ExitOk)
        return s;
    const ChipRecord& chip = *session.chip;
    if (chip.family() == ChipFamily::Unknown) {
        return ctx.fail(QStringLiteral("unknown chip type '%1' of %2 (%3): the programmer cannot drive it")
                            .arg(chip.typeName, chip.chipName, chip.manufacturer),
                        ExitFailed);
    }
    if (all)
        return runGangProduce(session, count, terminal);
    if (const int s = session.openLink(); s != ExitOk)
        return s;
    if (const int s = session.connect(); s != ExitOk)
        return s;
    // Each part's progress lines would bury the result lines of a log; a terminal gets its bar.
    if (::isatty(STDERR_FILENO) != 1)
        QObject::disconnect(&session.engine(), &OperationEngine::progress, session.progress.get(), nullptr);
    if (ctx.line.has(QStringLiteral("no-store")))
        return produceWithoutStore(session, count.value_or(1));

    ProductionRun run(session.engine(), session.buffer, *session.store, *session.recorder, *session.project,
                      session.projectPath, chip);
    bool prepared = false;
    bool preparedOk = false;
    QString prepareError;
    std::optional<PartOutcome> outcome;
    bool storeFailed = false;
    QString storeError;
    QObject::connect(&run, &ProductionRun::prepared, &run, [&](bool ok, const QString& error) {
        prepared = true;
        preparedOk = ok;
        prepareError = error;
    });
    QObject::connect(&run, &ProductionRun::partFinished, &run,
                     [&](const PartOutcome& finished) { outcome = finished; });
    QObject::connect(&run, &ProductionRun::storeFailed, &run, [&](const QString& error) {
        storeFailed = true;
        storeError = error;
    });

    const auto stopOnSignal = [&run] { run.stop(); };
    run.prepare();
    waitFor([&] { return prepared || InterruptGuard::signal() != 0; }, [] {});
    if (!prepared)
        return session.interrupted(0);
    if (!preparedOk) {
        return ctx.fail(
            QStringLiteral("production cannot start: %1").arg(storeFailed ? storeError : prepareError),
            ExitFailed);
    }

    Tally tally;
    while (!storeFailed && InterruptGuard::signal() == 0 && (!count || tally.parts < *count)) {
        if (terminal &&
            askForNext(ctx, "Press Enter for the next part, q and Enter to stop: ") != NextAnswer::Next)
            break;
        outcome.reset();
        tally.partStarting();
        // The engine may take a moment to call the last part's command done after its end.
        bool started = run.startPart();
        if (!started && !storeFailed) {
            QElapsedTimer patience;
            patience.start();
            waitFor([&] { return storeFailed || (started = run.startPart()) || patience.elapsed() > 5000; },
                    [] {});
        }
        if (!started) {
            --tally.parts;
            if (!storeFailed)
                storeError = QStringLiteral("the part could not be started");
            storeFailed = true;
            break;
        }
        // A store that fails before the part is programmed (its reservation) ends no part.
        waitFor([&] { return outcome.has_value() || (storeFailed && !run.busy()); }, stopOnSignal);
        if (!outcome) {
            --tally.parts;
            break;
        }
        printPart(ctx, tally, *outcome);
    }
    printSummary(ctx, tally);

    if (storeFailed)
        return ctx.fail(QStringLiteral("production stopped: %1").arg(storeError), ExitFailed);
    if (InterruptGuard::signal() != 0)
        return InterruptGuard::exitStatus();
    return tally.passed == tally.parts ? ExitOk : ExitFailed;
}

} // namespace kq::cli
