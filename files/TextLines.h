#pragma once

// What the line-based image readers (Intel HEX, S-record) share: their digit table, the blanks
// a line may end with, how a bad character is named, the block-wise line splitter, and how a
// reader opens its file and reports a text that could not be read to its end.

#include "files/IntelHex.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace kq::textlines {

constexpr std::array<std::int8_t, 256> makeHexTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 10; ++i)
        table['0' + i] = std::int8_t(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = std::int8_t(10 + i);
        table['a' + i] = std::int8_t(10 + i);
    }
    return table;
}
/// The value of a hex digit, or -1.
inline constexpr auto kHexValue = makeHexTable();

inline bool isHexDigit(char c)
{
    return kHexValue[static_cast<unsigned char>(c)] >= 0;
}

/// The length of line without the spaces, tabs, CRs and LFs it ends with.
inline std::size_t trimmedLength(const char* line, std::size_t len)
{
    while (len > 0 &&
           (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r' || line[len - 1] == '\n'))
        --len;
    return len;
}

/// "'x'" for a printable character, "character 0x07" for any other.
inline QString describeChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F)
        return QStringLiteral("'%1'").arg(QChar(c));
    return QString::asprintf("character 0x%02X", u);
}

/// The first character in [from, to) that is not a hex digit, or to.
inline std::size_t firstNonHex(const char* line, std::size_t from, std::size_t to)
{
    while (from < to && isHexDigit(line[from]))
        ++from;
    return from;
}

inline QString notHexMessage(const char* line, std::size_t column)
{
    return QStringLiteral("%1 at column %2 is not a hexadecimal digit")
        .arg(describeChar(line[column]))
        .arg(column + 1);
}

inline char* putHex2(char* out, unsigned v)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out[0] = kDigits[(v >> 4) & 0xF];
    out[1] = kDigits[v & 0xF];
    return out + 2;
}

/// How splitLines ended.
enum class LinesEnd
{
    Done,
    /// takeLine returned false.
    Stopped,
    /// The device refused a read; its errorString says why.
    ReadError,
    Cancelled,
};

/// Feeds every line of device (without its '\n'; a UTF-8 byte-order mark at the start is dropped)
/// to takeLine(const char* line, std::size_t length), which returns false to stop. Reads large
/// blocks and parses in place, carrying a partial last line to the next block: no string per line,
/// and never the whole text of a large image in memory. A line longer than a block (never a valid
/// record) is passed on as far as the block holds it, so the parser says what is wrong with it.
/// progress counts the device's bytes and is asked after each block.
template <typename TakeLine>
LinesEnd splitLines(QIODevice& device, TakeLine&& takeLine, const FileProgress& progress)
{
    // Sized to the file when it is small, never below the longest valid line (a few hundred
    // characters), at most 1 MiB; not zeroed, as only bytes read are looked at.
    constexpr std::size_t kMaxBlock = std::size_t(1) << 20;
    constexpr std::size_t kMinBlock = 4096;
    const auto fileSize = std::uint64_t(std::max<qint64>(device.size(), 0));
    const std::size_t blockSize =
        fileSize > 0 ? std::size_t(std::clamp<std::uint64_t>(fileSize + 1, kMinBlock, kMaxBlock)) : kMaxBlock;
    const auto blockBytes = std::make_unique_for_overwrite<char[]>(blockSize);
    const std::span<char> block(blockBytes.get(), blockSize);
    std::uint64_t fileRead = 0;
    std::size_t held = 0;
    bool atEnd = false;
    bool firstBlock = true;
    while (!atEnd || held > 0) {
        if (!atEnd) {
            const qint64 got = device.read(block.data() + held, qint64(block.size() - held));
            if (got < 0)
                return LinesEnd::ReadError;
            atEnd = got == 0;
            held += std::size_t(got);
            fileRead += std::uint64_t(got);
        }
        const char* p = block.data();
        const char* const end = p + held;
        if (firstBlock) {
            if (held < 3 && !atEnd)
                continue;
            firstBlock = false;
            if (held >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
                p += 3; // a UTF-8 byte-order mark some Windows editors add
        }
        while (p < end) {
            const auto* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            // A line without its end waits for the next block, unless the file has ended or the
            // line alone fills the block.
            if (!newline && !atEnd && !(p == block.data() && held == block.size()))
                break;
            const char* lineEnd = newline ? newline : end;
            if (!takeLine(p, std::size_t(lineEnd - p)))
                return LinesEnd::Stopped;
            p = newline ? newline + 1 : end;
        }
        held = std::size_t(end - p);
        std::memmove(block.data(), p, held);
        if (progress && !progress(fileRead, std::max(fileSize, fileRead)))
            return LinesEnd::Cancelled;
    }
    return LinesEnd::Done;
}

/// The reader's message: logged as a warning (information for a cancel) and handed back in error.
/// Always false, so that a reader can return it.
inline bool reportProblem(const QLoggingCategory& category, const QString& message, QString* error,
                          bool cancelled = false)
{
    if (cancelled)
        qCInfo(category).noquote() << message;
    else
        qCWarning(category).noquote() << message;
    if (error)
        *error = message;
    return false;
}

/// Opens path and reads it through readDevice(QFile&, const QString& fileName); a file that cannot
/// be opened is reported instead.
template <typename ReadDevice>
bool readTextFile(const QString& path, const QLoggingCategory& category, QString* error,
                  ReadDevice&& readDevice)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        return reportProblem(
            category, QStringLiteral("%1: cannot open the file: %2").arg(name, file.errorString()), error);
    return readDevice(file, name);
}

/// Whether splitLines went through the whole text; otherwise false, with a read error or a cancel
/// reported (a line handler that stopped the split has reported its own reason).
inline bool readToTheEnd(LinesEnd end, const QIODevice& device, const QString& name,
                         const QLoggingCategory& category, QString* error)
{
    switch (end) {
    case LinesEnd::Done:
        return true;
    case LinesEnd::Stopped:
        return false;
    case LinesEnd::ReadError:
        return reportProblem(
            category, QStringLiteral("%1: cannot read the file: %2").arg(name, device.errorString()), error);
    case LinesEnd::Cancelled:
        return reportProblem(category, QStringLiteral("%1: reading was cancelled").arg(name), error, true);
    }
    return false;
}

} // namespace kq::textlines
