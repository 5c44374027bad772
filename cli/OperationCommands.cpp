// The programmer commands of the command line: info, detect, erase, read, write, verify, auto and
// firmware. Each builds a ProgrammerSession and drives the same engine the window program uses.
#include "app/StatusText.h"
#include "catalogue/ChipText.h"
#include "cli/CliContext.h"
#include "cli/ProgrammerSession.h"
#include "cli/ProgressPrinter.h"
#include "files/ImageFile.h"
#include "link/ChipDetection.h"
#include "link/FirmwareUpdater.h"
#include "link/OperatingSystem.h"
#include "settings/SettingsStore.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace kq::cli {
namespace {

bool parseNumber(const QString& text, std::uint32_t* out)
{
    bool ok = false;
    const qulonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                                    : text.toULongLong(&ok, 10);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *out = std::uint32_t(v);
    return true;
}

/// --file-offset, --buffer-offset and --fill as a BufferSetting.
bool bufferSetting(CliContext& ctx, BufferSetting* s, int* status)
{
    for (const auto& [name, field] : {std::pair{"file-offset", &s->fileOffset}, std::pair{"buffer-offset", &s->bufferOffset}}) {
        if (ctx.line.has(QLatin1String(name)) && !parseNumber(ctx.line.value(QLatin1String(name)), field)) {
            *status = ctx.usageError(QStringLiteral("--%1 takes a number (decimal, or hexadecimal with 0x)").arg(QLatin1String(name)));
            return false;
        }
    }
    if (ctx.line.has(QStringLiteral("fill"))) {
        const QString fill = ctx.line.value(QStringLiteral("fill")).toLower();
        if (fill == QLatin1String("ff")) {
            s->fillEnabled = true;
            s->fillValue = 0xFF;
        } else if (fill == QLatin1String("00")) {
            s->fillEnabled = true;
            s->fillValue = 0x00;
        } else if (fill == QLatin1String("none")) {
            s->fillEnabled = false;
        } else {
            *status = ctx.usageError(QStringLiteral("--fill takes ff, 00 or none"));
            return false;
        }
    }
    return true;
}

/// The FILE argument of a command that takes exactly one.
bool fileArgument(CliContext& ctx, QString* path, int* status)
{
    const QStringList& words = ctx.line.positional;
    if (words.size() != 2) {
        *status = ctx.usageError(QStringLiteral("%1 needs exactly one FILE").arg(words.first()));
        return false;
    }
    *path = words[1];
    return true;
}

int noArguments(CliContext& ctx)
{
    if (ctx.line.positional.size() != 1)
        return ctx.usageError(QStringLiteral("%1 takes no arguments").arg(ctx.line.positional.first()));
    return ExitOk;
}

/// Loads FILE into the session's buffer as File > Open would.
int loadInput(ProgrammerSession& session, const QString& path)
{
    BufferSetting setting;
    int status = ExitOk;
    if (!bufferSetting(session.ctx, &setting, &status))
        return status;
    QString error;
    if (!loadImageFile(path, setting, session.buffer, &error))
        return session.ctx.fail(error, ExitUsage);
    return ExitOk;
}

} // namespace

int runInfo(CliContext& ctx)
{
    if (const int s = noArguments(ctx); s != ExitOk)
        return s;
    ProgrammerSession session(ctx);
    if (int s = session.start(); s != ExitOk)
        return s;
    ctx.out << "Device Type: " << session.monitor->programmerType() << '\n'
            << "Device Version: " << session.monitor->programmerVersion() << '\n'
            << "Host: " << describeOperatingSystem() << '\n';
    ctx.out.flush();
    return session.runOperation(&OperationEngine::selfCheck);
}

int runDetect(CliContext& ctx)
{
    if (const int s = noArguments(ctx); s != ExitOk)
        return s;
    ProgrammerSession session(ctx);
    if (int s = session.start(); s != ExitOk)
        return s;
    const ChipDetectionResult result = ChipDetection::detectChip(*session.device, session.catalogue);
    switch (result.outcome) {
    case ChipDetectionResult::Outcome::Matched: {
        const ChipRecord& r = *result.chip;
        ctx.out << r.chipName << "  " << formatCapacityShort(r.capacity) << "  " << r.manufacturer << "  "
                << r.typeName << '\n';
        ctx.out.flush();
        return ExitOk;
    }
    case ChipDetectionResult::Outcome::Unrecognized:
        ctx.out << result.message << '\n';
        ctx.out.flush();
        return ExitFailed;
    case ChipDetectionResult::Outcome::ReadFailed: break;
    }
    return ctx.fail(QStringLiteral("the chip's ID could not be read"), ExitFailed);
}

int runChipOperation(CliContext& ctx)
{
    const QString command = ctx.line.positional.first();
    const bool takesFile = command != QLatin1String("erase");
    QString path;
    int status = ExitOk;
    if (takesFile ? !fileArgument(ctx, &path, &status) : (status = noArguments(ctx)) != ExitOk)
        return status;

    ProgrammerSession session(ctx);
    if (int s = session.prepare(true); s != ExitOk)
        return s;

    QStringList steps;
    if (command == QLatin1String("auto")) {
        const QString text = ctx.line.has(QStringLiteral("steps"))
                                 ? ctx.line.value(QStringLiteral("steps"))
                                 : readSetting(QStringLiteral("Setting"), QStringLiteral("Auto"),
                                               QStringLiteral("ERASE|WRITE|VERIFY"));
        QString joined = text;
        joined.replace(QLatin1Char(','), QLatin1Char('|'));
        steps = splitSetting(joined, true);
        for (const QString& step : steps) {
            if (step != QLatin1String("ERASE") && step != QLatin1String("WRITE") && step != QLatin1String("READ") &&
                step != QLatin1String("VERIFY"))
                return ctx.usageError(QStringLiteral("unknown Auto step '%1' (ERASE, WRITE, READ, VERIFY)").arg(step));
        }
        if (steps.isEmpty())
            return ctx.usageError(QStringLiteral("the Auto sequence is empty"));
    } else if (ctx.line.has(QStringLiteral("steps"))) {
        return ctx.usageError(QStringLiteral("--steps belongs to the auto command"));
    }

    if (command == QLatin1String("write") || command == QLatin1String("verify") || command == QLatin1String("auto")) {
        if (int s = loadInput(session, path); s != ExitOk)
            return s;
    }
    if (int s = session.openLink(); s != ExitOk)
        return s;
    if (int s = session.connect(); s != ExitOk)
        return s;

    if (command == QLatin1String("erase"))
        return session.runOperation(&OperationEngine::erase);
    if (command == QLatin1String("write"))
        return session.runOperation(&OperationEngine::write);
    if (command == QLatin1String("verify"))
        return session.runOperation(&OperationEngine::verify);
    if (command == QLatin1String("auto")) {
        session.engine->setAutoSequence(steps);
        return session.runOperation(&OperationEngine::autoProgram);
    }

    // read: the file is written only after a successful read, so a failure leaves it as it was.
    const int result = session.runOperation(&OperationEngine::read);
    if (result != ExitOk)
        return result;
    QString error;
    if (!saveImageFile(path, session.buffer.constData(), session.buffer.bufferSize(), &error))
        return ctx.fail(error, ExitFailed);
    return ExitOk;
}

namespace {

/// Forwards the firmware wait's texts and progress to the progress printer.
class PrinterSink final : public StatusSink
{
public:
    explicit PrinterSink(ProgressPrinter& p) : m_printer(p) {}
    void showText(int pane, const QString& text, bool, bool) override { m_printer.showText(pane, text); }
    void showProgress(bool visible) override { m_printer.showProgress(visible); }
    void setProgress(int percent) override { m_printer.setProgress(percent); }

private:
    ProgressPrinter& m_printer;
};

} // namespace

int runFirmware(CliContext& ctx)
{
    QString path;
    int status = ExitOk;
    if (!fileArgument(ctx, &path, &status))
        return status;
    if (QFileInfo(path).suffix().toUpper() != QLatin1String("UPF"))
        return ctx.usageError(QStringLiteral("a firmware update file ends in .upf"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ctx.fail(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()), ExitUsage);
    const QByteArray image = file.readAll();
    file.close();

    ProgrammerSession session(ctx);
    if (int s = session.start(); s != ExitOk)
        return s;

    PrinterSink sink(*session.progress);
    FirmwareUpdater updater(*session.device, &sink);
    updater.start(image);

    QEventLoop loop;
    QTimer timer;
    bool success = false;
    bool timedOut = false;
    QObject::connect(session.engine.get(), &OperationEngine::firmwareDownloaded, &loop, [&](bool ok) {
        success = ok;
        updater.finished();
        loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        // The programmer leaves the bus and comes back as its bootloader: follow it by bus scans.
        session.monitor->busScanTick();
        session.monitor->pollTick();
        switch (updater.tick(session.monitor->connected(), session.monitor->programmerType())) {
        case FirmwareUpdater::TickResult::KeepWaiting: break;
        case FirmwareUpdater::TickResult::StartDownload:
            timer.stop();
            session.engine->downloadFirmware(updater.image());
            break;
        case FirmwareUpdater::TickResult::TimedOut:
        case FirmwareUpdater::TickResult::NotWaiting:
            timer.stop();
            timedOut = true;
            session.engine->showStatus(bits(OperationResult::Timeout));
            loop.quit();
            break;
        }
    });
    timer.start(FirmwareUpdater::kTickIntervalMs);
    loop.exec();
    session.progress->endLine();

    if (timedOut) {
        ctx.out << session.engine->lastStatusText() << '\n';
        ctx.out.flush();
        return ExitFailed;
    }
    if (success) {
        // The download was read back intact, but only the programmer's restart shows whether the
        // new firmware runs: a bootloader that refuses the image comes back as the bootloader.
        QThread::msleep(std::uint32_t(session.monitor->firmwareUpdated()));
        for (int tick = 0; tick < 50 && !session.monitor->connected(); ++tick) {
            if (!session.monitor->deviceOpened())
                session.monitor->scanTick();
            session.monitor->pollTick();
            if (!session.monitor->connected())
                QThread::msleep(FirmwareUpdater::kTickIntervalMs);
        }
        if (session.monitor->connected() && CQDDevice::isBootloaderType(session.monitor->programmerType())) {
            ctx.out << session.text("IDS_UPDATEFW_FAIL") << '\n';
            ctx.out.flush();
            return ctx.fail(QStringLiteral("the programmer restarted into its bootloader: it did not accept the new firmware"),
                            ExitFailed);
        }
        if (!session.monitor->connected())
            ctx.err << "kq3857v-cli: the programmer has not come back after its restart yet\n";
    }
    ctx.out << session.text(success ? "IDS_UPDATEFW_SUCCESS" : "IDS_UPDATEFW_FAIL") << '\n';
    ctx.out.flush();
    return success ? ExitOk : ExitFailed;
}

} // namespace kq::cli
