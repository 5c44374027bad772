/*
 * Turns a span of bytes into a text file, either a hex dump or a C array definition with a length
 * constant. Both writers build text in a QByteArray and flush it every 4096 lines, after which
 * progress learns how many bytes are done and may stop the write. exportToFile picks the writer,
 * writes through a QSaveFile, and tells a stop by progress apart from a failed device. rangeFor,
 * formatForPath and arrayName choose the span, the format and the identifier.
 */
#include "buffer/BufferExport.h"

#include "settings/SaveFile.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

namespace kq::BufferExport {
namespace {

constexpr int kBytesPerLine = 16;
/// Lines formatted before they go to the device: about 300 KiB of hex dump text.
constexpr std::uint64_t kLinesPerChunk = 4096;
constexpr char kHex[] = "0123456789abcdef";

// digits is a minimum, widened until the value fits, up to 16: 0x100000000 with digits 8 has value
// >> 32 == 1, so it gets 9 digits, "100000000".
void appendHex(QByteArray& text, std::uint64_t value, int digits)
{
    // Addresses past 32 bits grow the column rather than being cut.
    while (digits < 16 && value >> (4 * digits) != 0)
        ++digits;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text.append(kHex[(value >> shift) & 0xF]);
}

/// Writes the text out, then tells progress how far the data is: false when the device took
/// less or progress asks to stop.
bool flush(QIODevice& out, QByteArray& text, const Progress& progress, std::uint64_t done,
           std::uint64_t total)
{
    // The text is cleared even when the write fell short, and progress is not asked at all then.
    const bool ok = out.write(text) == text.size();
    text.clear();
    return ok && (!progress || progress(done, total));
}

void appendDumpLine(QByteArray& text, const std::uint8_t* line, int count, std::uint64_t address)
{
    appendHex(text, address, 8);
    text.append("  ");
    // A short last line is padded with three spaces per missing byte, so its printable column
    // still lines up with full lines.
    for (int i = 0; i < kBytesPerLine; ++i) {
        if (i < count) {
            text.append(kHex[line[i] >> 4]);
            text.append(kHex[line[i] & 0xF]);
            text.append(' ');
        } else {
            text.append("   ");
        }
        // The extra space splits the sixteen hex bytes into two groups of eight.
        if (i == 7)
            text.append(' ');
    }
    text.append(" |");
    for (int i = 0; i < count; ++i)
        text.append(line[i] >= 0x20 && line[i] < 0x7F ? char(line[i]) : '.');
    text.append("|\n");
}

} // namespace

// An empty selection, or one starting at or past the end, means the whole buffer; otherwise the
// length is clipped to the buffer, so size 100, start 90, length 20 gives {90, 10}.
Range rangeFor(std::uint64_t bufferSize, std::uint64_t selectionStart, std::uint64_t selectionLength)
{
    if (selectionLength == 0 || selectionStart >= bufferSize)
        return {0, bufferSize};
    return {selectionStart, std::min(selectionLength, bufferSize - selectionStart)};
}

ExportFormat formatForPath(const QString& path, ExportFormat fallback)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("c") || suffix == QLatin1String("h"))
        return ExportFormat::CArray;
    if (suffix == QLatin1String("txt"))
        return ExportFormat::HexDump;
    return fallback;
}

QString arrayName(const QString& path)
{
    // completeBaseName drops only the last suffix: "rom.v2.c" gives "rom.v2", then "rom_v2".
    QString name = QFileInfo(path).completeBaseName();
    for (QChar& c : name) {
        const bool ok = c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
        if (!ok)
            c = QLatin1Char('_');
    }
    // A name of nothing but underscores, such as one made wholly of non-ASCII letters, falls back
    // to "data".
    if (name.isEmpty() || name.count(QLatin1Char('_')) == name.size())
        return QStringLiteral("data");
    // "27c256.h" becomes "_27c256", since a C identifier cannot start with a digit.
    if (name.front().isDigit())
        name.prepend(QLatin1Char('_'));
    return name;
}

bool writeHexDump(QIODevice& out, const std::uint8_t* data, std::uint64_t length, std::uint64_t baseAddress,
                  const Progress& progress)
{
    QByteArray text;
    // About 80 bytes per line (79 for a full one), reserved for at most one chunk.
    text.reserve(qsizetype(std::min<std::uint64_t>(kLinesPerChunk, length / kBytesPerLine + 1) * 80));
    std::uint64_t lines = 0;
    for (std::uint64_t offset = 0; offset < length; offset += kBytesPerLine) {
        const int count = int(std::min<std::uint64_t>(kBytesPerLine, length - offset));
        appendDumpLine(text, data + offset, count, baseAddress + offset);
        if (++lines % kLinesPerChunk == 0 &&
            !flush(out, text, progress, offset + std::uint64_t(count), length))
            return false;
    }
    // The closing line holds the address one past the last byte.
    appendHex(text, baseAddress + length, 8);
    text.append('\n');
    return flush(out, text, progress, length, length);
}

bool writeCArray(QIODevice& out, const std::uint8_t* data, std::uint64_t length, std::uint64_t baseAddress,
                 const QString& name, const Progress& progress)
{
    if (length == 0)
        return false; // a C array of no elements does not compile
    const QByteArray id = name.toLatin1();
    const QByteArray count = QByteArray::number(length);
    QByteArray text;
    text.append("/* ");
    text.append(count);
    text.append(" bytes from address 0x");
    appendHex(text, baseAddress, 8);
    text.append(" to 0x");
    // length is at least 1 here, so the last address does not wrap below baseAddress.
    appendHex(text, baseAddress + length - 1, 8);
    text.append(" */\nconst unsigned char " + id + '[' + count + "] = {\n");
    std::uint64_t lines = 0;
    for (std::uint64_t offset = 0; offset < length; offset += kBytesPerLine) {
        const std::uint64_t end = std::min<std::uint64_t>(offset + kBytesPerLine, length);
        text.append("   ");
        for (std::uint64_t i = offset; i < end; ++i) {
            text.append(" 0x");
            text.append(kHex[data[i] >> 4]);
            text.append(kHex[data[i] & 0xF]);
            // Every element but the very last gets a comma.
            if (i + 1 < length)
                text.append(',');
        }
        text.append('\n');
        if (++lines % kLinesPerChunk == 0 && !flush(out, text, progress, end, length))
            return false;
    }
    text.append("};\nconst unsigned int " + id + "_len = " + count + ";\n");
    return flush(out, text, progress, length, length);
}

bool exportToFile(const QString& path, ExportFormat format, const std::uint8_t* data, std::uint64_t length,
                  std::uint64_t baseAddress, QString* error, const Progress& progress)
{
    const QString what = QDir::toNativeSeparators(path);
    if (length == 0 || !data) {
        if (error)
            *error = QStringLiteral("%1: there are no bytes to export").arg(what);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(what, file.errorString());
        return false;
    }
    // Whether progress stopped the writers, told apart from a device that failed.
    bool stopped = false;
    // A writer returns at once when watch gives false, so stopped keeps the value of the call that
    // ended the write; without progress it stays false.
    const Progress watch = [&](std::uint64_t done, std::uint64_t total) {
        stopped = progress && !progress(done, total);
        return !stopped;
    };
    const bool written = format == ExportFormat::CArray
                             ? writeCArray(file, data, length, baseAddress, arrayName(path), watch)
                             : writeHexDump(file, data, length, baseAddress, watch);
    // Checked before written, because a stop also makes the writer return false.
    if (stopped) {
        file.cancelWriting(); // the temporary file goes with file
        if (error)
            *error = QStringLiteral("%1: the export was cancelled").arg(what);
        return false;
    }
    if (!written)
        return abandonSaveFile(file, what, error);
    return commitSaveFile(file, what, error);
}

} // namespace kq::BufferExport
