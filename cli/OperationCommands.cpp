// The programmer commands of the command line: info, detect, erase, read, write, verify, auto and
// firmware. Each builds a ProgrammerSession and drives the same engine the window program uses.
#include "app/AutoSteps.h"
#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "app/FirmwareUpdate.h"
#include "app/UpdateFile.h"
#include "app/StatusText.h"
#include "catalogue/ChipText.h"
#include "cli/CliContext.h"
#include "cli/ProgrammerSession.h"
#include "cli/ProgressPrinter.h"
#include "cli/StreamOutput.h"
#include "cli/TerminalText.h"
#include "files/ImageBuffer.h"
#include "files/ImageFile.h"
#include "files/SRecord.h"
#include "link/ChipDetection.h"
#include "link/CQDDevice.h"
#include "link/OperatingSystem.h"
#include "settings/SettingsStore.h"

#include <QEventLoop>
#include <QFileInfo>

#include <sys/stat.h>

namespace kq::cli {
namespace {

bool parseNumber(const QString& text, std::uint32_t* out)
{
    bool ok = false;
    const qulonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? text.mid(2).toULongLong(&ok, 16)
                             : text.toULongLong(&ok, 10);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *out = std::uint32_t(v);
    return true;
}

/// --file-offset, --buffer-offset and --fill as a BufferSetting.
bool bufferSetting(CliContext& ctx, BufferSetting* s, int* status)
{
    for (const auto& [name, field] :
         {std::pair{"file-offset", &s->fileOffset}, std::pair{"buffer-offset", &s->bufferOffset}}) {
        if (ctx.line.has(QLatin1String(name)) && !parseNumber(ctx.line.value(QLatin1String(name)), field)) {
            *status = ctx.usageError(QStringLiteral("--%1 takes a number (decimal, or hexadecimal with 0x)")
                                         .arg(QLatin1String(name)));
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

/// Why path cannot take a saved image (a folder, a missing or read-only folder, a read-only file),
/// or an empty text when it can.
QString unwritableOutput(const QString& path)
{
    if (path == QLatin1String("-"))
        return {};
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("cannot save to '%1': it is a folder").arg(path);
    // An existing file (a FIFO or a device too) is written in place when its folder is read-only.
    if (info.exists())
        return info.isWritable() ? QString()
                                 : QStringLiteral("cannot save to '%1': the file is read-only").arg(path);
    // The folder as the path names it.
    const QString folderPath = info.path();
    const QFileInfo folder(folderPath);
    if (!folder.isDir()) {
        if (const QString file = fileUsedAsFolder(path); !file.isEmpty())
            return QStringLiteral("cannot save to '%1': '%2' is a file, not a folder").arg(path, file);
        return QStringLiteral("cannot save to '%1': the folder '%2' does not exist").arg(path, folderPath);
    }
    if (!folder.isWritable())
        return QStringLiteral("cannot save to '%1': the folder '%2' cannot be written").arg(path, folderPath);
    return {};
}

/// Standard output, a FIFO or a device: written straight into, not replaced.
bool isStream(const QString& path)
{
    struct stat st = {};
    return path == QLatin1String("-") || (::stat(QFile::encodeName(path).constData(), &st) == 0 &&
                                          !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

/// Saves the chip's bytes just read into path. A regular file is replaced atomically, and Ctrl+C
/// or SIGTERM stops that between two blocks, leaving the old file. Standard output, a FIFO or a
/// device is written through a StreamOutput, whose waits (a FIFO nobody reads yet, a full pipe)
/// end on a signal too. Returns ExitOk once every byte is saved, or the reported failure status:
/// the cancelled one, or ExitBrokenPipe (said nothing) when the reader went away.
int saveRead(ProgrammerSession& session, const QString& path)
{
    CliContext& ctx = session.ctx;
    const std::uint8_t* data = session.buffer.constData();
    const std::uint32_t size = session.buffer.bufferSize();
    const ImageFormat format = namedImageFormat(ctx).value_or(imageFormatOf(path));
    if (!isStream(path)) {
        QString error;
        const bool saved = saveImageFile(
            path, data, size, &error,
            [](std::uint64_t, std::uint64_t) { return InterruptGuard::signal() == 0; }, format);
        if (saved)
            return ExitOk;
        return InterruptGuard::signal() != 0 ? session.interrupted(0) : ctx.fail(error, ExitFailed);
    }

    const QString shownName = path == QLatin1String("-") ? QStringLiteral("standard output") : path;
    StreamOutput out;
    const bool opened = out.openPath(path, [&] {
        ctx.err << "kq3857v-cli: waiting for a reader of '" << terminalText(path) << "' (Ctrl+C cancels)\n";
        ctx.err.flush();
    });
    bool written = opened;
    if (written) {
        switch (format) {
        case ImageFormat::IntelHex:
            written = writeIntelHex(out, data, size);
            break;
        case ImageFormat::SRecord:
            written = writeSRecord(out, data, size);
            break;
        case ImageFormat::Binary:
            written = out.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
            break;
        }
    }
    if (written)
        return ExitOk;
    switch (out.stop()) {
    case StreamOutput::Stop::Interrupted:
        return session.interrupted(0);
    case StreamOutput::Stop::BrokenPipe:
        return ExitBrokenPipe;
    case StreamOutput::Stop::None:
    case StreamOutput::Stop::Failed:
        break;
    }
    return ctx.fail(QStringLiteral("%1: cannot %2: %3")
                        .arg(shownName,
                             opened ? QStringLiteral("write the file") : QStringLiteral("open the file"),
                             out.errorString()),
                    ExitFailed);
}

int noArguments(CliContext& ctx)
{
    if (ctx.line.positional.size() != 1)
        return ctx.usageError(QStringLiteral("%1 takes no arguments").arg(ctx.line.positional.first()));
    return ExitOk;
}

} // namespace

std::optional<ImageFormat> namedImageFormat(const CliContext& ctx)
{
    if (!ctx.line.has(QStringLiteral("format")))
        return std::nullopt;
    return imageFormatNamed(ctx.line.value(QStringLiteral("format")));
}

int loadInput(ProgrammerSession& session, const QString& path, bool allowEmpty)
{
    CliContext& ctx = session.ctx;
    // A project's Buffer Setting places a FILE given beside it; the options still win.
    BufferSetting setting = session.project ? session.project->bufferSetting : BufferSetting{};
    int status = ExitOk;
    if (!bufferSetting(ctx, &setting, &status))
        return status;
    const std::uint32_t capacity = session.buffer.bufferSize();
    ImageBuffer image;
    BufferSetting placement;
    QString error;
    ImageFormat format = ImageFormat::Binary;
    if (!readImageFile(path, setting, capacity, image, placement, &error, {}, namedImageFormat(ctx), &format))
        return ctx.fail(fileError(error, path), ExitUsage);

    const std::uint64_t window = capacity - std::min(placement.bufferOffset, capacity);
    const std::uint64_t first = placement.fileOffset;
    const std::uint64_t placed = image.dataSizeIn(first, first + window);
    std::uint64_t dropped = image.dataSizeIn(first + window, ImageBuffer::kAddressSpace);
    const QFileInfo info(path);
    if (!isRecordFormat(format) && info.isFile() && std::uint64_t(info.size()) > first + window)
        dropped = std::uint64_t(info.size()) - first - window; // a binary read stops at the buffer's size
    if (dropped > 0) {
        ctx.err << "kq3857v-cli: warning: " << terminalText(path) << ": " << dropped
                << " bytes from image address 0x" << QString::number(first + window, 16).toUpper()
                << " on lie beyond the chip's " << capacity << "-byte buffer and are left out\n";
        ctx.err.flush();
    }
    if (placed == 0 && !allowEmpty && !ctx.line.has(QStringLiteral("allow-empty")))
        return ctx.usageError(
            QStringLiteral("%1 places no byte into the chip's buffer; --allow-empty writes the fill alone")
                .arg(path));

    BufferAccess access(session.buffer, BufferAccess::ForOverwrite{});
    placeImage(image, placement, access, capacity);
    return ExitOk;
}

int refuseUnreadableChip(CliContext& ctx, const ChipRecord& chip)
{
    if (chip.family() == ChipFamily::Unknown) {
        return ctx.fail(QStringLiteral("unknown chip type '%1' of %2 (%3): the programmer cannot drive it")
                            .arg(chip.typeName, chip.chipName, chip.manufacturer),
                        ExitFailed);
    }
    if (chip.family() == ChipFamily::HoppingCode) {
        // An encoder's configuration cannot be read out as an image: a read would save made-up
        // bytes and a verify would pass without looking.
        return ctx.usageError(QStringLiteral("%1 is an encoder: it cannot be read or verified as an image; "
                                             "'kq3857v-cli -c %1 encoder --show' shows its configuration, "
                                             "'encoder --write' programs and checks it")
                                  .arg(chip.chipName));
    }
    return ExitOk;
}

int runInfo(CliContext& ctx)
{
    if (const int s = noArguments(ctx); s != ExitOk)
        return s;
    ProgrammerSession session(ctx);
    if (int s = session.start(false, true); s != ExitOk)
        return s;
    const ConnectionController::State& state = session.core.connection().state();
    ctx.out << "Device Type: " << terminalText(state.programmerType) << '\n'
            << "Device Version: " << terminalText(state.programmerVersion) << '\n'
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
    ChipDetectionResult result;
    OperationEngine& engine = session.engine();
    QObject::connect(&engine, &OperationEngine::chipDetected, &engine,
                     [&result](const ChipDetectionResult& r) { result = r; });
    const std::optional<StatusCode> code =
        session.execute([&] { return engine.detectChip(session.catalogue); });
    if (code && (*code & bits(OperationResult::Cancelled)))
        return session.interrupted(*code);
    switch (result.outcome) {
    case ChipDetectionResult::Outcome::Matched:
        // Every catalogue chip with the ID, one a line in catalogue order: the ID cannot tell
        // them apart. The first is the chip the other commands would take.
        for (const ChipRecord* r : result.candidates) {
            ctx.out << terminalText(r->chipName) << "  " << formatCapacityShort(r->capacity) << "  "
                    << terminalText(r->manufacturer) << "  " << terminalText(r->typeName) << '\n';
        }
        ctx.out.flush();
        return ExitOk;
    case ChipDetectionResult::Outcome::Unrecognized:
        ctx.err << terminalText(unrecognizedChipMessage(result.id, session.language.get()), LineBreaks::Keep)
                << '\n';
        ctx.err.flush();
        return ExitFailed;
    case ChipDetectionResult::Outcome::ReadFailed:
        break;
    }
    return ctx.fail(QStringLiteral("the chip's ID could not be read"), ExitFailed);
}

namespace {

/// With --project, write, verify, auto and compare take their image from the project when no
/// FILE is given; the placement options then have nothing to place.
bool imageFromProject(CliContext& ctx, int* status)
{
    const QString command = ctx.line.positional.first();
    const bool loads = command == QLatin1String("write") || command == QLatin1String("verify") ||
                       command == QLatin1String("auto") || command == QLatin1String("compare");
    if (!loads || !ctx.line.has(QStringLiteral("project")) || ctx.line.positional.size() != 1)
        return false;
    for (const char* option : {"file-offset", "buffer-offset", "fill", "format", "allow-empty"}) {
        if (ctx.line.has(QLatin1String(option))) {
            *status = ctx.usageError(QStringLiteral("--%1 places a FILE: the project's image is placed as "
                                                    "the project says (give a FILE to place it)")
                                         .arg(QLatin1String(option)));
            return true;
        }
    }
    return true;
}

} // namespace

int runChipOperation(CliContext& ctx)
{
    const QString command = ctx.line.positional.first();
    int status = ExitOk;
    const bool fromProject = imageFromProject(ctx, &status);
    if (status != ExitOk)
        return status;
    const bool takesFile = command != QLatin1String("erase") && !fromProject;
    QString path;
    if (takesFile ? !fileArgument(ctx, &path, &status) : (status = noArguments(ctx)) != ExitOk)
        return status;

    if (takesFile && path.isEmpty())
        return ctx.usageError(QStringLiteral("%1 needs a FILE name, not an empty one").arg(command));

    ProgrammerSession session(ctx);
    if (int s = session.prepare(true); s != ExitOk)
        return s;
    const ChipRecord& chip = *session.chip;
    if (chip.family() == ChipFamily::Unknown) {
        return ctx.fail(QStringLiteral("unknown chip type '%1' of %2 (%3): the programmer cannot drive it")
                            .arg(chip.typeName, chip.chipName, chip.manufacturer),
                        ExitFailed);
    }
    const bool readsBack = command == QLatin1String("read") || command == QLatin1String("verify");
    if (readsBack) {
        if (const int s = refuseUnreadableChip(ctx, chip); s != ExitOk)
            return s;
    }
    if (command == QLatin1String("read")) {
        // Found out now, before the chip is read, not after.
        if (const QString why = unwritableOutput(path); !why.isEmpty())
            return ctx.fail(why, ExitUsage);
        // "-": the data goes to standard output, so every word goes to standard error.
        if (path == QLatin1String("-"))
            ctx.sendMessagesToStderr();
    }

    QStringList steps;
    if (command == QLatin1String("auto")) {
        const std::optional<QStringList> chosen = session.autoSteps(&status);
        if (!chosen)
            return status;
        steps = *chosen;
    } else if (ctx.line.has(QStringLiteral("steps"))) {
        return ctx.usageError(QStringLiteral("--steps belongs to the auto command"));
    }

    if (command == QLatin1String("write") || command == QLatin1String("verify") ||
        command == QLatin1String("auto")) {
        if (int s = fromProject ? session.loadProjectImage() : loadInput(session, path); s != ExitOk)
            return s;
    }
    if (int s = session.openLink(); s != ExitOk)
        return s;
    if (int s = session.connect(); s != ExitOk)
        return s;

    if (command == QLatin1String("erase")) {
        if (chip.family() == ChipFamily::Eeprom24) {
            ctx.err << "kq3857v-cli: note: a 24 EEPROM has no erase; " << terminalText(chip.chipName)
                    << " stays as it is\n";
            ctx.err.flush();
        }
        return session.runOperation(&OperationEngine::erase);
    }
    if (command == QLatin1String("write"))
        return session.runOperation(&OperationEngine::write);
    if (command == QLatin1String("verify"))
        return session.runOperation(&OperationEngine::verify);
    if (command == QLatin1String("auto")) {
        session.engine().setAutoSequence(steps);
        return session.runOperation(&OperationEngine::autoProgram);
    }

    // read: the file is written only after a successful read, so a failure leaves it as it was,
    // and the read says it was successful only once the file is saved.
    return session.runOperation(&OperationEngine::read, [&] { return saveRead(session, path); });
}

namespace {

/// How many differences compare lists before it counts them.
constexpr std::size_t kListedDifferences = 16;

/// The -c chip for a command that reads the chip back: refused (reported, with its exit status)
/// when its type is unknown or it is an encoder, whose configuration cannot be read as an image.
int readableChip(ProgrammerSession& session, const QString& command)
{
    CliContext& ctx = session.ctx;
    const ChipRecord& chip = *session.chip;
    if (chip.family() == ChipFamily::Unknown) {
        return ctx.fail(QStringLiteral("unknown chip type '%1' of %2 (%3): the programmer cannot drive it")
                            .arg(chip.typeName, chip.chipName, chip.manufacturer),
                        ExitFailed);
    }
    if (chip.family() == ChipFamily::HoppingCode) {
        return ctx.usageError(
            QStringLiteral("%1 is an encoder: its configuration has no blank state and cannot be "
                           "read back, so '%2' cannot run on it")
                .arg(chip.chipName, command));
    }
    return ExitOk;
}

/// Where a buffer offset lies, for a person: the OTP area follows the main array in the buffer.
QString describeAddress(const ChipRecord& chip, std::uint64_t address)
{
    QString text = QLatin1String("0x") + QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper();
    if (address >= chip.capacity)
        text += QStringLiteral(" (OTP area byte 0x%1)")
                    .arg(QString::number(address - chip.capacity, 16).toUpper());
    return text;
}

} // namespace

int runBlankCheck(CliContext& ctx)
{
    if (const int s = noArguments(ctx); s != ExitOk)
        return s;
    ProgrammerSession session(ctx);
    if (int s = session.prepare(true); s != ExitOk)
        return s;
    if (int s = readableChip(session, QStringLiteral("blank")); s != ExitOk)
        return s;
    if (int s = session.openLink(); s != ExitOk)
        return s;
    if (int s = session.connect(); s != ExitOk)
        return s;
    const int status = session.runOperation(&OperationEngine::blankCheck);
    const std::uint64_t first = session.engine().lastStatusDetail().address;
    // The status line named the address; where it lies in the OTP area, this line says so.
    const StatusCode code = session.engine().lastStatusCode();
    if ((code & bits(OperationResult::Differs)) && first >= session.chip->capacity) {
        QTextStream& stream = session.statusStream(code);
        stream << "That byte is byte 0x" << QString::number(first - session.chip->capacity, 16).toUpper()
               << " of the OTP area.\n";
        stream.flush();
    }
    return status;
}

int runCompare(CliContext& ctx)
{
    QString path;
    int status = ExitOk;
    const bool fromProject = imageFromProject(ctx, &status);
    if (status != ExitOk)
        return status;
    if (!fromProject && !fileArgument(ctx, &path, &status))
        return status;
    if (!fromProject && path.isEmpty())
        return ctx.usageError(QStringLiteral("compare needs a FILE name, not an empty one"));
    ProgrammerSession session(ctx);
    if (int s = session.prepare(true); s != ExitOk)
        return s;
    if (int s = readableChip(session, QStringLiteral("compare")); s != ExitOk)
        return s;
    if (int s = fromProject ? session.loadProjectImage() : loadInput(session, path); s != ExitOk)
        return s;
    if (int s = session.openLink(); s != ExitOk)
        return s;
    if (int s = session.connect(); s != ExitOk)
        return s;

    OperationEngine& engine = session.engine();
    const std::optional<StatusCode> result = session.execute(&OperationEngine::compareChip);
    if (!result)
        return ctx.fail(QStringLiteral("the programmer is busy or not connected"), ExitNotConnected);
    if (*result & bits(OperationResult::Cancelled))
        return session.interrupted(*result);
    const std::shared_ptr<const ChipComparison> comparison = engine.lastComparison();
    if ((*result & bits(OperationResult::Differs)) && comparison) {
        // The first differences, one a line, then how many there are in all.
        const std::size_t shown = std::min(comparison->first.size(), kListedDifferences);
        for (std::size_t i = 0; i < shown; ++i) {
            const ChipComparison::Byte& b = comparison->first[i];
            ctx.out << describeAddress(*session.chip, b.address) << ": chip "
                    << QStringLiteral("%1").arg(b.chip, 2, 16, QLatin1Char('0')).toUpper() << " file "
                    << QStringLiteral("%1").arg(b.buffer, 2, 16, QLatin1Char('0')).toUpper() << '\n';
        }
        if (comparison->diff.differingBytes() > shown)
            ctx.out << "...\n";
        const std::uint64_t count = comparison->diff.differingBytes();
        const std::size_t runs = comparison->diff.ranges().size();
        ctx.out << count << (count == 1 ? " byte differs, in " : " bytes differ, in ") << runs
                << (runs == 1 ? " run\n" : " runs\n");
    }
    ctx.out.flush();
    QTextStream& stream = session.statusStream(*result);
    stream << terminalText(engine.lastStatusText(), LineBreaks::Keep) << '\n';
    stream.flush();
    return exitStatusFor(*result);
}

int runFirmware(CliContext& ctx)
{
    QString path;
    int status = ExitOk;
    if (!fileArgument(ctx, &path, &status))
        return status;
    if (QFileInfo(path).suffix().toUpper() != QLatin1String("UPF"))
        return ctx.usageError(QStringLiteral("a firmware update file ends in .upf"));
    // Read and checked before the programmer is touched: a file the bootloader cannot take never
    // switches it to the bootloader.
    const UpdateFile file = readUpdateFile(path);
    switch (file.status) {
    case UpdateFileStatus::Read:
        break;
    case UpdateFileStatus::Unreadable:
        return ctx.fail(QStringLiteral("cannot read '%1': %2").arg(path, file.why), ExitUsage);
    case UpdateFileStatus::NotAnUpdateFile:
        return ctx.fail(QStringLiteral("'%1' is not a firmware update file: %2").arg(path, file.why),
                        ExitUsage);
    }
    const QByteArray& image = file.bytes;

    ProgrammerSession session(ctx);
    if (int s = session.start(false, true); s != ExitOk)
        return s;

    FirmwareUpdate& update = session.core.firmware();
    QObject::connect(&update, &FirmwareUpdate::progress, session.progress.get(), &ProgressPrinter::report);
    QEventLoop loop;
    FirmwareUpdateOutcome outcome = FirmwareUpdateOutcome::DownloadFailed;
    QObject::connect(&update, &FirmwareUpdate::finished, &loop, [&](FirmwareUpdateOutcome o) {
        outcome = o;
        loop.quit();
    });
    if (InterruptGuard::signal() != 0)
        return session.interrupted(0);
    update.start(image);
    loop.exec();
    session.progress->endLine();

    switch (outcome) {
    case FirmwareUpdateOutcome::Cancelled:
        return session.interrupted(0);
    case FirmwareUpdateOutcome::BootloaderTimeout:
        ctx.err << terminalText(statusText(bits(OperationResult::Timeout), 0, session.language.get()),
                                LineBreaks::Keep)
                << '\n';
        ctx.err.flush();
        return ExitFailed;
    case FirmwareUpdateOutcome::Refused:
        ctx.err << terminalText(session.text("IDS_UPDATEFW_FAIL"), LineBreaks::Keep) << '\n';
        ctx.err.flush();
        return ctx.fail(
            QStringLiteral(
                "the programmer restarted into its bootloader: it did not accept the new firmware"),
            ExitFailed);
    case FirmwareUpdateOutcome::DownloadFailed:
        ctx.err << terminalText(session.text("IDS_UPDATEFW_FAIL"), LineBreaks::Keep) << '\n';
        ctx.err.flush();
        return ExitFailed;
    case FirmwareUpdateOutcome::UpdatedNotBack:
        ctx.err << "kq3857v-cli: the programmer has not come back after its restart yet\n";
        break;
    case FirmwareUpdateOutcome::Updated:
        break;
    }
    ctx.out << terminalText(session.text("IDS_UPDATEFW_SUCCESS"), LineBreaks::Keep) << '\n';
    ctx.out.flush();
    return ExitOk;
}

} // namespace kq::cli
