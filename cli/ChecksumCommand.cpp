// checksum FILE | checksum --chip: the 32-bit sum, CRC-32 and SHA-256 of an image file (as it
// would sit in the -c chip's buffer, or its own bytes without a chip) or of the chip's contents.
#include "buffer/ImageDigest.h"
#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/ProgrammerSession.h"
#include "files/ImageBuffer.h"
#include "files/ImageFile.h"

#include <QTextStream>

#include <cstdio>
#include <memory>

namespace kq::cli {
namespace {

constexpr std::size_t kBlock = std::size_t(1) << 20;

int printDigest(const ImageDigest& digest)
{
    // Standard output even when the messages went to standard error.
    QTextStream out(stdout);
    out << digest.text() << '\n';
    out.flush();
    return ExitOk;
}

/// The file's own image without a chip: a binary file's bytes, or an Intel HEX or S-record image
/// from address 0 (gaps as 0xFF), either from --file-offset on.
int fileDigest(CliContext& ctx, const QString& path)
{
    for (const char* option : {"buffer-offset", "fill", "allow-empty"}) {
        if (ctx.line.has(QLatin1String(option)))
            return ctx.usageError(
                QStringLiteral("--%1 places the image into a chip's buffer: name the chip with -c NAME")
                    .arg(QLatin1String(option)));
    }
    BufferSetting setting;
    if (ctx.line.has(QStringLiteral("file-offset"))) {
        const QString text = ctx.line.value(QStringLiteral("file-offset"));
        bool ok = false;
        const qulonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                 ? text.mid(2).toULongLong(&ok, 16)
                                 : text.toULongLong(&ok, 10);
        if (!ok || v > 0xFFFFFFFFull)
            return ctx.usageError(
                QStringLiteral("--file-offset takes a number (decimal, or hexadecimal with 0x)"));
        setting.fileOffset = std::uint32_t(v);
    }
    ImageBuffer image;
    BufferSetting placement;
    QString error;
    if (!readImageFile(path, setting, 0xFFFFFFFFu, image, placement, &error, {}, namedImageFormat(ctx)))
        return ctx.fail(fileError(error, path), ExitUsage);
    ImageDigester digester;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
    for (std::uint64_t at = placement.fileOffset; at < image.length();) {
        const auto n = std::size_t(std::min<std::uint64_t>(kBlock, image.length() - at));
        image.copyOut(at, block.get(), n);
        digester.add(block.get(), n);
        at += n;
    }
    return printDigest(digester.result());
}

} // namespace

QStringList markChecksumChipSwitch(const QStringList& args, std::span<const OptionSpec> options)
{
    QStringList out = args;
    // How often the chip is named (-c NAME, -cNAME, --chip NAME, --chip=NAME): a "--chip WORD"
    // after checksum with the chip named elsewhere too is the switch followed by a stray FILE.
    qsizetype chipOptions = 0;
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            break;
        if (a.startsWith(QLatin1String("-c")) || a == QLatin1String("--chip") ||
            a.startsWith(QLatin1String("--chip=")))
            ++chipOptions;
    }
    bool afterChecksum = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QString& a = out[i];
        if (optionsEnded || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            if (!afterChecksum && a != QLatin1String("checksum"))
                return out; // another command
            afterChecksum = true;
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const bool last = i + 1 == out.size();
        if (afterChecksum && a == QLatin1String("--chip") &&
            (last || chipOptions > 1 ||
             (out[i + 1].startsWith(QLatin1Char('-')) && out[i + 1] != QLatin1String("-")))) {
            out[i] = QStringLiteral("--%1").arg(QLatin1String(kChecksumChipSwitch));
            continue;
        }
        // An option's separate value is not the command word.
        const bool isLong = a.startsWith(QLatin1String("--"));
        if (a.contains(QLatin1Char('=')) || (!isLong && a.size() > 2))
            continue;
        for (const OptionSpec& o : options) {
            const bool named = isLong ? a.mid(2) == QLatin1String(o.name)
                                      : (o.shortName && a.at(1) == QLatin1Char(o.shortName));
            if (named && o.valueName)
                ++i;
        }
    }
    return out;
}

int runChecksum(CliContext& ctx)
{
    const QStringList& words = ctx.line.positional;
    const bool fromChip = ctx.line.has(QLatin1String(kChecksumChipSwitch));
    if (fromChip && words.size() != 1)
        return ctx.usageError(QStringLiteral("checksum takes FILE or --chip, not both"));
    if (fromChip && ctx.line.has(QStringLiteral("format")))
        return ctx.usageError(
            QStringLiteral("--format names the format of an image file: checksum --chip reads none"));
    if (!fromChip && words.size() != 2)
        return ctx.usageError(
            QStringLiteral("checksum needs one FILE, or --chip (with -c NAME) to read the chip"));
    if (!fromChip && words[1].isEmpty())
        return ctx.usageError(QStringLiteral("checksum needs a FILE name, not an empty one"));

    if (!fromChip && !ctx.line.has(QStringLiteral("chip")))
        return fileDigest(ctx, words[1]);

    // Standard output carries the checksums alone; status texts and progress go to standard error.
    ctx.sendMessagesToStderr();
    ProgrammerSession session(ctx);
    if (int s = session.prepare(true); s != ExitOk)
        return s;
    if (!fromChip) {
        if (int s = loadInput(session, words[1], true); s != ExitOk)
            return s;
    } else {
        if (int s = refuseUnreadableChip(ctx, *session.chip); s != ExitOk)
            return s;
        if (int s = session.openLink(); s != ExitOk)
            return s;
        if (int s = session.connect(); s != ExitOk)
            return s;
        // The checksums first: "Read successful!" follows once they are printed.
        return session.runOperation(&OperationEngine::read, [&session] {
            return printDigest(*digestBytes(session.buffer.constData(), session.buffer.bufferSize()));
        });
    }
    const std::optional<ImageDigest> digest =
        digestBytes(session.buffer.constData(), session.buffer.bufferSize());
    return printDigest(*digest);
}

} // namespace kq::cli
