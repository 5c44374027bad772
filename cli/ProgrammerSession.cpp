#include "cli/ProgrammerSession.h"

#include "app/ConnectionController.h"
#include "app/AutoSteps.h"
#include "app/DeviceThread.h"
#include "app/OperationRecorder.h"
#include "app/ProgrammerBus.h"
#include "app/SessionArguments.h"
#include "app/StatusText.h"
#include "app/StoreClient.h"
#include "cli/ProgressPrinter.h"
#include "cli/TerminalText.h"
#include "encoder/EncoderImage.h"
#include "encoder/KeyGenerator.h"
#include "link/CQDDevice.h"
#include "production/ProductionSettings.h"
#include "production/StoreLocation.h"
#include "settings/AppPaths.h"
#include "settings/SettingsStore.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <new>

#include <unistd.h>

namespace kq::cli {

ProgrammerSession::ProgrammerSession(CliContext& c) : ctx(c) {}

ProgrammerSession::~ProgrammerSession()
{
    interrupts.reset();
    // The recorder watches the engine; the store's thread stores what is still queued first.
    recorder.reset();
    store.reset();
    core.shutdown(); // cancels and waits for a task still ending, then closes the device
}

QString ProgrammerSession::text(const char* key) const
{
    return specialString(language.get(), key);
}

int ProgrammerSession::prepare(bool chipRequired)
{
    language = std::make_unique<CMultiLanguage>(configFolder());
    language->installBuiltInLanguages();
    if (ctx.line.has(QStringLiteral("lang"))) {
        const QString name = ctx.line.value(QStringLiteral("lang"));
        if (!language->selectLanguage(name, false))
            return ctx.usageError(language->unknownLanguageMessage(name));
    }

    if (!ctx.loadCatalogue(catalogue))
        return ExitUsage;

    if (ctx.line.has(QStringLiteral("store"))) {
        // Checked before any chip is touched: a typing error in the URI is the user's to fix.
        QString error;
        if (!parseStoreUri(ctx.line.value(QStringLiteral("store")), &error))
            return ctx.usageError(QStringLiteral("--store: %1").arg(error));
    }

    includeOtp = ctx.line.has(QStringLiteral("otp"));
    if (ctx.line.has(QStringLiteral("project"))) {
        if (const int s = openProject(); s != ExitOk)
            return s;
    } else if (ctx.line.has(QStringLiteral("chip"))) {
        const int status = resolve(ctx.line.value(QStringLiteral("chip")), &chip, true);
        if (status != ExitOk)
            return status;
    }
    if (chip) {
        // Refused rather than ignored: a read or blank check asked to cover an OTP area would
        // otherwise report on the main array alone as if it had.
        if (includeOtp && chip->otpSize == 0)
            return ctx.usageError(QStringLiteral("--otp: %1 has no OTP area").arg(chip->chipName));
        const std::uint64_t length = chip->operationLength(includeOtp);
        if (length > 0xFFFFFFFFull)
            return ctx.fail(QStringLiteral("the chip record of %1 is larger than 4 GiB").arg(chip->chipName),
                            ExitUsage);
        try {
            buffer.resetBuffer(std::uint32_t(length));
        } catch (const std::bad_alloc&) {
            return ctx.fail(
                QStringLiteral("not enough memory for the %1 bytes of %2").arg(length).arg(chip->chipName),
                ExitFailed);
        }
    } else if (chipRequired) {
        return ctx.usageError(QStringLiteral("this command needs a chip: -c NAME"));
    }
    return ExitOk;
}

int ProgrammerSession::openProject()
{
    // The project names its chip: a second name on the line would leave one of them unused.
    for (const char* option : {"chip", "type", "manufacturer"}) {
        if (ctx.line.has(QLatin1String(option)))
            return ctx.usageError(
                QStringLiteral("--%1 and --project: the project names the chip").arg(QLatin1String(option)));
    }
    projectPath = ctx.line.value(QStringLiteral("project"));
    if (projectPath.isEmpty())
        return ctx.usageError(QStringLiteral("--project needs a FILE name, not an empty one"));
    QString error;
    project = readProject(projectPath, &error);
    if (!project) {
        return ctx.fail(QStringLiteral("cannot open the project '%1': %2").arg(projectPath, error),
                        ExitUsage);
    }
    const ChipLookup lookup =
        resolveChip(catalogue, project->chipName, project->chipType, project->chipManufacturer);
    if (!lookup.chip) {
        return ctx.fail(QStringLiteral("the project '%1' names a chip the catalogue lacks: %2")
                            .arg(projectPath, lookup.error),
                        ExitUsage);
    }
    chip = lookup.chip;
    includeOtp = includeOtp || project->includeOtp;
    return ExitOk;
}

int ProgrammerSession::loadProjectImage()
{
    if (chip->family() == ChipFamily::HoppingCode) {
        // An encoder's image is its configuration, built from the project's parameters.
        if (!project->encoder) {
            return ctx.fail(QStringLiteral("the project '%1' holds no encoder parameters for %2")
                                .arg(projectPath, chip->chipName),
                            ExitUsage);
        }
        BufferAccess access(buffer);
        KeyGenerator keys;
        rebuildEncoderImage({access.data(), access.size()}, chip->chipName, *project->encoder, keys);
        return ExitOk;
    }
    QString error;
    const std::optional<QByteArray> image =
        projectBufferImage(*project, QFileInfo(projectPath).absolutePath(), buffer.bufferSize(), &error);
    if (!image) {
        return ctx.fail(QStringLiteral("cannot open the project '%1': %2").arg(projectPath, error),
                        ExitUsage);
    }
    BufferAccess access(buffer, BufferAccess::ForOverwrite{});
    const std::uint32_t n = std::min<std::uint32_t>(access.size(), std::uint32_t(image->size()));
    std::copy_n(reinterpret_cast<const std::uint8_t*>(image->constData()), n, access.data());
    std::fill(access.data() + n, access.data() + access.size(), std::uint8_t(0xFF));
    return ExitOk;
}

std::optional<QStringList> ProgrammerSession::autoSteps(int* status)
{
    QString text;
    if (ctx.line.has(QStringLiteral("steps")))
        text = ctx.line.value(QStringLiteral("steps"));
    else if (project)
        text = project->autoSteps.join(QLatin1Char('|'));
    else
        text = readSetting(QStringLiteral("Setting"), QStringLiteral("Auto"),
                           QLatin1String(kDefaultAutoSequence));
    text.replace(QLatin1Char(','), QLatin1Char('|'));
    const QStringList steps = splitSetting(text, true);
    if (const QString unknown = firstUnknownAutoStep(steps); !unknown.isEmpty()) {
        *status = ctx.usageError(
            QStringLiteral("unknown Auto step '%1' (ERASE, WRITE, READ, VERIFY, BLANK)").arg(unknown));
        return std::nullopt;
    }
    if (steps.isEmpty()) {
        *status = ctx.usageError(QStringLiteral("the Auto sequence is empty"));
        return std::nullopt;
    }
    return steps;
}

QString ProgrammerSession::storeUri() const
{
    return ProductionSettings::effectiveStoreUri(ctx.line.value(QStringLiteral("store")));
}

QString ProgrammerSession::stationName() const
{
    return ProductionSettings::effectiveStationName(ctx.line.value(QStringLiteral("station")));
}

void ProgrammerSession::flushLog()
{
    if (!store)
        return;
    // The store runs its calls in order and answers them in order: once this one is answered,
    // every log line before it has been stored or reported as failed.
    QEventLoop loop;
    bool answered = false;
    store->open([&](bool, const QString&) {
        answered = true;
        loop.quit();
    });
    // A store that does not answer (an unreachable server) must not hold Ctrl+C up.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (InterruptGuard::signal() != 0)
            loop.quit();
    });
    poll.start(50);
    if (!answered)
        loop.exec();
}

int ProgrammerSession::resolve(const QString& name, const ChipRecord** out, bool useFilters)
{
    std::optional<QString> type;
    std::optional<QString> maker;
    if (useFilters && ctx.line.has(QStringLiteral("type")))
        type = ctx.line.value(QStringLiteral("type"));
    if (useFilters && ctx.line.has(QStringLiteral("manufacturer")))
        maker = ctx.line.value(QStringLiteral("manufacturer"));
    const ChipLookup lookup = resolveChip(catalogue, name, type, maker);
    if (!lookup.chip)
        return ctx.usageError(lookup.error);
    *out = lookup.chip;
    return ExitOk;
}

int ProgrammerSession::openLink()
{
    SessionOptions options;
    QString optionError;
    if (!sessionOptionsFrom(ctx.line, &options, &optionError))
        return ctx.usageError(optionError);

    QString error;
    bool badOption = false;
    if (!core.open(options, catalogue, chip, buffer, language.get(), &error, &badOption))
        return badOption ? ctx.usageError(error) : ctx.fail(error, ExitUsage);
    OperationEngine& engine = core.engine();
    engine.setIncludeOtp(includeOtp);
    engine.setSoundEnabled(false);

    progress = std::make_unique<ProgressPrinter>(::isatty(STDERR_FILENO) == 1, language.get());
    QObject::connect(&engine, &OperationEngine::progress, progress.get(), &ProgressPrinter::report);
    interrupts = std::make_unique<InterruptGuard>(core.deviceThread().cancelToken());

    // Every command the engine runs from here on is logged. The recorder connects to the engine
    // before execute's own wait does, so its line is queued to the store before execute returns.
    if (ctx.line.has(QStringLiteral("no-store")))
        return ExitOk;
    store = std::make_unique<StoreClient>(storeUri());
    recorder = std::make_unique<OperationRecorder>(engine, core.connection(), buffer, *store, stationName());
    recorder->setSimulated(core.simulator() != nullptr);
    if (project)
        recorder->setProject(QFileInfo(projectPath).fileName());
    // Opened now, on the store's thread, while the programmer is found and identified: a server's
    // connection then costs the first command nothing. Its error, if any, comes with the first line.
    store->open({});
    QObject::connect(
        recorder.get(), &OperationRecorder::logFailed, recorder.get(), [this](const QString& why) {
            // The operation's result stands: a log that cannot be written is said, not made its fault.
            ctx.out.flush();
            ctx.err << "kq3857v-cli: warning: the operation could not be logged: " << terminalText(why)
                    << '\n';
            ctx.err.flush();
        });
    return ExitOk;
}

int ProgrammerSession::connect(bool allowBootloader)
{
    const bool chosen = ctx.line.has(QStringLiteral("programmer"));
    if (!chosen && !everyProgrammer) {
        // Taking whichever comes first would write one of them at random: the user names it.
        if (const std::size_t attached = core.bus()->list().size(); attached > 1)
            return ctx.fail(QStringLiteral("%1 programmers are connected: choose one with --programmer "
                                           "(kq3857v-cli programmers lists them)")
                                .arg(attached),
                            ExitUsage);
    }
    ConnectionController& connection = core.connection();
    QEventLoop loop;
    bool connected = false;
    QObject::connect(&connection, &ConnectionController::attemptFinished, &loop, [&](bool ok) {
        connected = ok;
        loop.quit();
    });
    connection.connectOnce();
    loop.exec();
    core.engine().setConnected(connected);
    if (InterruptGuard::signal() != 0)
        return interrupted(0);
    if (!connected) {
        core.engine().showStatus(1);
        ctx.out.flush();
        ctx.err << terminalText(core.engine().lastStatusText(), LineBreaks::Keep) << '\n';
        ctx.err.flush();
        if (chosen)
            return ctx.fail(QStringLiteral("no programmer answers at USB path %1 (kq3857v-cli programmers "
                                           "lists those connected)")
                                .arg(core.programmerPath()),
                            ExitNotConnected);
        return ExitNotConnected;
    }
    if (!allowBootloader && CQDDevice::isBootloaderType(connection.state().programmerType)) {
        // Its firmware did not start: chip commands would only fail in ways that hide why.
        return ctx.fail(
            QStringLiteral("the programmer is running its bootloader, not its firmware (did a firmware "
                           "update fail?); repeat the update: kq3857v-cli firmware FILE.upf"),
            ExitNotConnected);
    }
    return ExitOk;
}

std::optional<StatusCode> ProgrammerSession::execute(const std::function<bool()>& start)
{
    QEventLoop loop;
    StatusCode finalCode = 0;
    bool completed = false;
    const QMetaObject::Connection c =
        QObject::connect(&core.engine(), &OperationEngine::operationCompleted, &loop, [&](quint32 code) {
            finalCode = code;
            completed = true;
            loop.quit();
        });
    // A signal that came between two commands (the token is reset when a command starts) still
    // stops the next one.
    const bool started = InterruptGuard::signal() == 0 && start();
    if (started && !completed)
        loop.exec();
    QObject::disconnect(c);
    progress->endLine();
    if (started)
        flushLog();
    if (InterruptGuard::signal() != 0 && started && !(finalCode & bits(OperationResult::Cancelled)) &&
        !(finalCode & bits(OperationResult::Success)))
        finalCode |= bits(OperationResult::Cancelled);
    if (!started)
        return InterruptGuard::signal() != 0 ? std::optional<StatusCode>(bits(OperationResult::Cancelled))
                                             : std::nullopt;
    return finalCode;
}

std::optional<StatusCode> ProgrammerSession::execute(bool (OperationEngine::*command)())
{
    OperationEngine& engine = core.engine();
    return execute([&engine, command] { return (engine.*command)(); });
}

int ProgrammerSession::start(bool chipRequired, bool allowBootloader)
{
    if (int s = prepare(chipRequired); s != ExitOk)
        return s;
    if (int s = openLink(); s != ExitOk)
        return s;
    return connect(allowBootloader);
}

int ProgrammerSession::interrupted(StatusCode code)
{
    if (!(code & bits(OperationResult::Cancelled)))
        code = bits(OperationResult::Cancelled);
    // A cancel is what the user asked for, not an error: it is reported where results are.
    ctx.out << terminalText(statusText(code, 0, language.get()), LineBreaks::Keep) << '\n';
    ctx.out.flush();
    return InterruptGuard::exitStatus();
}

int ProgrammerSession::runOperation(bool (OperationEngine::*command)(), const std::function<int()>& complete)
{
    const std::optional<StatusCode> result = execute(command);
    if (!result)
        return ctx.fail(QStringLiteral("the programmer is busy or not connected"), ExitNotConnected);
    const StatusCode finalCode = *result;
    if (finalCode & bits(OperationResult::Cancelled))
        return interrupted(finalCode);
    if (complete && (finalCode & bits(OperationResult::Success))) {
        if (const int s = complete(); s != ExitOk)
            return s;
    }

    const QString status = finalCode ? core.engine().lastStatusText() : QString();
    ctx.out.flush();
    if (!status.isEmpty()) {
        QTextStream& stream = statusStream(finalCode);
        stream << terminalText(status, LineBreaks::Keep) << '\n';
        stream.flush();
    }
    if (finalCode == 0 || finalCode == bits(OperationResult::AutoSequence)) {
        if (chip && chip->family() == ChipFamily::Unknown)
            return ctx.fail(QStringLiteral("chips of type '%1' cannot be programmed").arg(chip->typeName),
                            ExitFailed);
    }
    return exitStatusFor(finalCode);
}

QTextStream& ProgrammerSession::statusStream(StatusCode code) const
{
    if (code & bits(OperationResult::Success))
        return ctx.out;
    // "Not blank" and "they differ" are what blank and compare are asked for, as cmp's "differ".
    const bool answer = (code & bits(OperationResult::Differs)) &&
                        !(code & bits(OperationResult::AutoSequence)) &&
                        (code & (bits(OperationCode::BlankCheck) | bits(OperationCode::Compare)));
    return answer ? ctx.out : ctx.err;
}

int exitStatusFor(StatusCode code)
{
    if (code & bits(OperationResult::Success))
        return ExitOk;
    if (code == bits(OperationResult::NotConnected))
        return ExitNotConnected;
    // A failure, or nothing done at all (a chip type that no operation handles).
    return ExitFailed;
}

} // namespace kq::cli
