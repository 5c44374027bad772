#include "cli/ProgrammerSession.h"

#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "app/SessionArguments.h"
#include "app/StatusText.h"
#include "cli/ProgressPrinter.h"
#include "cli/TerminalText.h"
#include "link/CQDDevice.h"
#include "settings/AppPaths.h"

#include <QEventLoop>

#include <new>

#include <unistd.h>

namespace kq::cli {

ProgrammerSession::ProgrammerSession(CliContext& c) : ctx(c) {}

ProgrammerSession::~ProgrammerSession()
{
    interrupts.reset();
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

    includeOtp = ctx.line.has(QStringLiteral("otp"));
    if (ctx.line.has(QStringLiteral("chip"))) {
        const int status = resolve(ctx.line.value(QStringLiteral("chip")), &chip, true);
        if (status != ExitOk)
            return status;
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
    return ExitOk;
}

int ProgrammerSession::connect(bool allowBootloader)
{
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
