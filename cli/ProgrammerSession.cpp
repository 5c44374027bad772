#include "cli/ProgrammerSession.h"

#include "app/StatusText.h"
#include "cli/ProgressPrinter.h"
#include "link/Clock.h"
#include "link/LibusbBackend.h"
#include "link/TracingBackend.h"
#include "settings/AppPaths.h"
#include "sim/SimFault.h"
#include "sim/SimulatedProgrammer.h"

#include <QEventLoop>
#include <QThread>

#include <unistd.h>

namespace kq::cli {

namespace {

constexpr double kDefaultSimSpeed = 20.0;

QString describe(const ChipRecord& r)
{
    return QStringLiteral("%1 (%2, %3)").arg(r.chipName, r.manufacturer, r.typeName);
}

} // namespace

ProgrammerSession::ProgrammerSession(CliContext& c) : ctx(c) {}

ProgrammerSession::~ProgrammerSession()
{
    engine.reset(); // waits for a worker still ending
    monitor.reset();
    device.reset();
    tracer.reset();
    usb.reset();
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
        if (!language->selectLanguage(name, false)) {
            return ctx.usageError(QStringLiteral("no language named '%1' (available: %2)")
                                      .arg(name, language->enumerateLanguages().join(QStringLiteral(", "))));
        }
    }

    if (!ctx.loadCatalogue(catalogue))
        return ExitUsage;

    includeOtp = ctx.line.has(QStringLiteral("otp"));
    if (ctx.line.has(QStringLiteral("chip"))) {
        const int status = resolveChip(ctx.line.value(QStringLiteral("chip")), &chip, true);
        if (status != ExitOk)
            return status;
        const std::uint64_t length = chip->operationLength(includeOtp);
        if (length > 0xFFFFFFFFull)
            return ctx.fail(QStringLiteral("the chip record of %1 is larger than 4 GiB").arg(chip->chipName), ExitUsage);
        buffer.resetBuffer(std::uint32_t(length));
    } else if (chipRequired) {
        return ctx.usageError(QStringLiteral("this command needs a chip: -c NAME"));
    }
    return ExitOk;
}

int ProgrammerSession::resolveChip(const QString& name, const ChipRecord** out, bool useFilters)
{
    const bool byType = useFilters && ctx.line.has(QStringLiteral("type"));
    const bool byMaker = useFilters && ctx.line.has(QStringLiteral("manufacturer"));
    const QString type = ctx.line.value(QStringLiteral("type"));
    const QString maker = ctx.line.value(QStringLiteral("manufacturer"));

    auto collect = [&](Qt::CaseSensitivity cs) {
        std::vector<const ChipRecord*> found;
        for (const ChipRecord& r : catalogue.records()) {
            if (r.chipName.compare(name, cs) != 0 || (byType && r.typeName != type) ||
                (byMaker && r.manufacturer != maker))
                continue;
            // Records with the same three texts are one chip: the first one is used.
            const bool same = std::any_of(found.begin(), found.end(), [&](const ChipRecord* f) {
                return f->typeName == r.typeName && f->manufacturer == r.manufacturer && f->chipName == r.chipName;
            });
            if (!same)
                found.push_back(&r);
        }
        return found;
    };
    std::vector<const ChipRecord*> found = collect(Qt::CaseSensitive);
    if (found.empty())
        found = collect(Qt::CaseInsensitive);
    if (found.empty())
        return ctx.usageError(QStringLiteral("no chip named '%1' in the catalogue (try: kq3857v-cli list '%1*')").arg(name));
    if (found.size() > 1) {
        QString message = QStringLiteral("the chip name '%1' is ambiguous; add --type or --manufacturer:").arg(name);
        for (const ChipRecord* r : found)
            message += QLatin1String("\n  ") + describe(*r);
        return ctx.usageError(message);
    }
    *out = found.front();
    return ExitOk;
}

UsbBackend& ProgrammerSession::backend()
{
    if (tracer)
        return *tracer;
    return *usb;
}

const Clock& ProgrammerSession::clock() const
{
    if (simulator)
        return simulator->clock();
    return SteadyClock::instance();
}

int ProgrammerSession::openLink()
{
    const bool simulate = ctx.line.has(QStringLiteral("simulate"));
    for (const char* option : {"sim-chip", "sim-image", "sim-fault", "sim-speed"}) {
        if (!simulate && ctx.line.has(QLatin1String(option)))
            return ctx.usageError(QStringLiteral("--%1 needs --simulate").arg(QLatin1String(option)));
    }

    if (simulate) {
        SimConfig config;
        if (ctx.line.has(QStringLiteral("sim-chip"))) {
            const QString name = ctx.line.value(QStringLiteral("sim-chip"));
            const ChipRecord* socket = nullptr;
            if (!name.isEmpty()) { // an empty name is an empty socket
                const int status = resolveChip(name, &socket, false);
                if (status != ExitOk)
                    return status;
                config.chip = *socket;
            }
        } else if (chip) {
            config.chip = *chip;
        }
        config.imagePath = ctx.line.value(QStringLiteral("sim-image"));
        config.statePath = configFolder() + QLatin1String("/Simulator.state");
        config.speedFactor = kDefaultSimSpeed;
        if (ctx.line.has(QStringLiteral("sim-speed"))) {
            bool ok = false;
            config.speedFactor = ctx.line.value(QStringLiteral("sim-speed")).toDouble(&ok);
            if (!ok || config.speedFactor < 0.01 || config.speedFactor > 1e6)
                return ctx.usageError(QStringLiteral("--sim-speed takes a number from 0.01 to 1000000"));
        }
        for (const QString& f : ctx.line.values(QStringLiteral("sim-fault"))) {
            QString error;
            if (!parseSimFaults(f, config.faults, &error))
                return ctx.usageError(error);
        }
        auto sim = std::make_unique<SimulatedProgrammer>(config);
        QString error;
        if (!sim->load(&error))
            return ctx.fail(error, ExitUsage);
        simulator = sim.get();
        usb = std::move(sim);
    } else {
        usb = std::make_unique<LibusbBackend>();
    }

    if (ctx.line.has(QStringLiteral("trace"))) {
        tracer = std::make_unique<TracingBackend>(*usb, ctx.line.value(QStringLiteral("trace")));
        if (!tracer->isTracing())
            return ctx.fail(QStringLiteral("cannot write the trace file '%1'").arg(ctx.line.value(QStringLiteral("trace"))),
                            ExitUsage);
    }

    device = std::make_unique<CQDDevice>(backend(), clock(), language.get());
    monitor = std::make_unique<ConnectionMonitor>(*device);
    engine = std::make_unique<OperationEngine>(*device, clock(), buffer, language.get());
    engine->setCurrentChip(chip);
    engine->setIncludeOtp(includeOtp);
    engine->setSoundEnabled(false);

    progress = std::make_unique<ProgressPrinter>(::isatty(STDERR_FILENO) == 1);
    QObject::connect(engine.get(), &OperationEngine::statusText, progress.get(),
                     [p = progress.get()](int pane, const QString& t, bool, bool replaceProgress) {
                         // Step announcements, and texts shown while a bar runs (the firmware's
                         // "Verifying.."); the final status goes to stdout instead.
                         if (replaceProgress || p->isVisible())
                             p->showText(pane, t);
                     });
    QObject::connect(engine.get(), &OperationEngine::progressVisible, progress.get(), &ProgressPrinter::showProgress);
    QObject::connect(engine.get(), &OperationEngine::progressChanged, progress.get(), &ProgressPrinter::setProgress);
    return ExitOk;
}

int ProgrammerSession::connect()
{
    // The start-up scan opens a programmer that is already attached; poll ticks then identify it.
    // A few ticks cover a programmer that is still enumerating.
    monitor->scanTick();
    for (int tick = 0; tick < 20 && !monitor->connected(); ++tick) {
        if (!monitor->devicePresent()) {
            QThread::msleep(ConnectionMonitor::kPollIntervalMs);
            monitor->busScanTick();
        }
        monitor->pollTick();
    }
    engine->setConnected(monitor->connected());
    if (!monitor->connected()) {
        engine->showStatus(1);
        ctx.out << engine->lastStatusText() << '\n';
        ctx.out.flush();
        return ExitNotConnected;
    }
    return ExitOk;
}

std::optional<StatusCode> ProgrammerSession::execute(bool (OperationEngine::*command)())
{
    QEventLoop loop;
    StatusCode finalCode = 0;
    bool completed = false;
    QObject::connect(engine.get(), &OperationEngine::operationCompleted, &loop, [&](quint32 code) {
        finalCode = code;
        completed = true;
        loop.quit();
    });
    if (!((*engine).*command)())
        return std::nullopt;
    if (!completed)
        loop.exec();
    progress->endLine();
    return finalCode;
}

int ProgrammerSession::start(bool chipRequired)
{
    if (int s = prepare(chipRequired); s != ExitOk)
        return s;
    if (int s = openLink(); s != ExitOk)
        return s;
    return connect();
}

int ProgrammerSession::runOperation(bool (OperationEngine::*command)())
{
    const std::optional<StatusCode> result = execute(command);
    if (!result)
        return ctx.fail(QStringLiteral("the programmer is busy or not connected"), ExitNotConnected);
    const StatusCode finalCode = *result;

    const QString status = finalCode ? engine->lastStatusText() : QString();
    if (!status.isEmpty())
        ctx.out << status << '\n';
    ctx.out.flush();
    if (finalCode == 0 || finalCode == bits(OperationResult::AutoSequence)) {
        if (chip && chip->family() == ChipFamily::Unknown)
            return ctx.fail(QStringLiteral("chips of type '%1' cannot be programmed").arg(chip->typeName), ExitFailed);
    }
    return exitStatusFor(finalCode);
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
