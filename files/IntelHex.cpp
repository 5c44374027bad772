/*
 * Reads and writes Intel HEX text. decodeRecord checks one trimmed line and decodes its hex digits
 * into a RawRecord. parseHexRecord copies that record into a HexRecord, while readIntelHex passes
 * every line of a device through the same check and places data records into a fresh ImageBuffer,
 * tracking the base set by extended address records. Only a read that reaches the end without
 * error swaps that buffer into the caller's, so a failed read leaves it untouched. writeIntelHex
 * builds the text one 64 KiB window at a time with putRecord and writes each window as one block.
 */
#include "files/IntelHex.h"

#include "files/TextLines.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

// Messages of this reader go to a category named kq.files, the same name SRecord.cpp gives its own
// category.
Q_LOGGING_CATEGORY(lcIntelHex, "kq.files")

namespace kq {
namespace {

using namespace textlines;

// ':' + count(2) + address(4) + type(2) + checksum(2): the shortest record.
constexpr std::size_t kMinRecordChars = 11;
// The most a record's two-digit byte count can state; it sizes RawRecord so any valid count fits.
constexpr std::size_t kMaxDataBytes = 255;
// Bytes written per data record when saving.
constexpr std::uint32_t kBytesPerRecord = 32;
// The span a record's 16-bit address covers; both the reader's segment wrap and the writer's
// windows use it.
constexpr std::uint32_t kWindowSize = 0x10000;

// One record decoded in place: count, address high, address low, type, data..., checksum.
struct RawRecord
{
    // Four header bytes, up to 255 data bytes and the checksum; decodeRecord fills only the first
    // count + 5.
    std::array<std::uint8_t, 5 + kMaxDataBytes> bytes;

    std::uint8_t count() const { return bytes[0]; }
    std::uint16_t address() const { return std::uint16_t(bytes[1] << 8 | bytes[2]); }
    std::uint8_t type() const { return bytes[3]; }
    const std::uint8_t* data() const { return bytes.data() + 4; }
    // Follows the data, so it is meaningful only after decodeRecord has checked that the line
    // length matches count.
    std::uint8_t checksum() const { return bytes[4 + count()]; }
    // The first two data bytes, high first: the value of an extended address record, whose count
    // decodeRecord requires to be 2.
    std::uint16_t word() const { return std::uint16_t(bytes[4] << 8 | bytes[5]); }
};

QString hex2(unsigned v)
{
    return QString::asprintf("0x%02X", v);
}

// The single set of line rules, shared by parseHexRecord and the file reader. line holds no
// trailing blanks. Builds no text unless the record is bad.
bool decodeRecord(const char* line, std::size_t len, RawRecord& r, QString* message)
{
    auto fail = [message](QString text) {
        if (message)
            *message = std::move(text);
        return false;
    };
    if (len == 0)
        return fail(QStringLiteral("line is empty"));
    if (line[0] != ':')
        return fail(QStringLiteral("line does not start with ':'"));
    // Too short to hold a record: a bad digit is named before the length, so a line ":12G" reports
    // the G rather than the length.
    if (len < kMinRecordChars) {
        const std::size_t bad = firstNonHex(line, 1, len);
        if (bad < len)
            return fail(notHexMessage(line, bad));
        return fail(QStringLiteral("record is too short (length %1, at least %2 needed)")
                        .arg(len)
                        .arg(kMinRecordChars));
    }

    const std::int8_t countHigh = kHexValue[static_cast<unsigned char>(line[1])];
    const std::int8_t countLow = kHexValue[static_cast<unsigned char>(line[2])];
    // The checks treat a negative table value as a non-hex character, and the OR of two int8
    // values is negative when either one is.
    if ((countHigh | countLow) < 0)
        return fail(notHexMessage(line, firstNonHex(line, 1, 3)));
    const std::size_t count = std::size_t(countHigh << 4 | countLow);
    // Each data byte takes two characters on top of the 11 fixed ones: a count of 0x10 expects 11
    // + 32 = 43 characters.
    const std::size_t expected = kMinRecordChars + 2 * count;

    if (len == expected) {
        const char* p = line + 1;
        unsigned sum = 0;
        bool digitsOk = true;
        // Decodes count + 5 bytes: count, address high, address low, type, the data and the
        // checksum. Every pair is decoded before digitsOk is looked at, so a valid line needs one
        // pass only.
        for (std::size_t i = 0; i < count + 5; ++i, p += 2) {
            const std::int8_t high = kHexValue[static_cast<unsigned char>(p[0])];
            const std::int8_t low = kHexValue[static_cast<unsigned char>(p[1])];
            digitsOk &= (high | low) >= 0;
            r.bytes[i] = std::uint8_t(high << 4 | low);
            sum += r.bytes[i];
        }
        if (!digitsOk)
            return fail(notHexMessage(line, firstNonHex(line, 1, len)));
        // The low byte of the sum over all bytes, checksum included, must be 0. wanted is the
        // checksum that would make it so: the stored checksum minus that sum.
        if ((sum & 0xFF) != 0) {
            const unsigned wanted = (r.checksum() - sum) & 0xFF;
            return fail(
                QStringLiteral("record checksum is %1, expected %2").arg(hex2(r.checksum()), hex2(wanted)));
        }
    } else {
        // The length disagrees with the count. A bad digit inside the part the count covers is
        // reported first, then non-hex text past it, and only then the count itself. With count
        // 0x02 (15 characters expected), a 17-character line ending in "zz" reports unexpected
        // text at column 16; ending in hex digits, a count mismatch.
        const std::size_t checked = std::min(len, expected);
        const std::size_t bad = firstNonHex(line, 1, checked);
        if (bad < checked)
            return fail(notHexMessage(line, bad));
        if (len > expected && firstNonHex(line, expected, len) < len)
            return fail(QStringLiteral("unexpected text after the record at column %1").arg(expected + 1));
        return fail(QStringLiteral("byte count %1 does not match the line (%2 characters, expected %3)")
                        .arg(hex2(unsigned(count)))
                        .arg(len)
                        .arg(expected));
    }

    // A type outside the enum matches no case and reaches the unknown-type message below the
    // switch.
    switch (HexRecordType(r.type())) {
    case HexRecordType::Data:
    case HexRecordType::EndOfFile:
    case HexRecordType::StartSegmentAddress:
    case HexRecordType::StartLinearAddress:
        return true;
    case HexRecordType::ExtendedSegmentAddress:
    case HexRecordType::ExtendedLinearAddress:
        if (r.count() != 2)
            return fail(
                QStringLiteral("extended address record must hold 2 data bytes, not %1").arg(r.count()));
        return true;
    }
    return fail(QStringLiteral("unknown record type %1").arg(hex2(r.type())));
}

// One record line with CRLF; returns the end of what it wrote (13 + 2 * count characters).
char* putRecord(char* out, std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                std::size_t count)
{
    // The sum starts with the header bytes: count, both address bytes and type.
    unsigned sum = unsigned(count) + (address >> 8) + (address & 0xFF) + type;
    *out++ = ':';
    out = putHex2(out, unsigned(count));
    out = putHex2(out, address >> 8);
    out = putHex2(out, address & 0xFF);
    out = putHex2(out, type);
    for (std::size_t i = 0; i < count; ++i) {
        out = putHex2(out, data[i]);
        sum += data[i];
    }
    // Two's complement of the sum's low byte; the mask turns 0x100 into 0 when the low byte is
    // already 0.
    out = putHex2(out, (0x100 - (sum & 0xFF)) & 0xFF);
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

} // namespace

bool parseHexRecord(std::string_view line, HexRecord& out, QString* error)
{
    RawRecord raw;
    // Trailing blanks are cut before the rules run; on failure out is not touched.
    if (!decodeRecord(line.data(), trimmedLength(line.data(), line.size()), raw, error))
        return false;
    out.byteCount = raw.count();
    out.address = raw.address();
    out.recordType = raw.type();
    out.data.assign(raw.data(), raw.data() + raw.count());
    out.checksum = raw.checksum();
    return true;
}

bool readIntelHex(const QString& path, ImageBuffer& out, QString* error, const FileProgress& progress)
{
    // readTextFile opens path and hands the open file and its display name to the device overload.
    return readTextFile(path, lcIntelHex(), error, [&](QFile& file, const QString& name) {
        return readIntelHex(file, name, out, error, progress);
    });
}

bool readIntelHex(QIODevice& file, const QString& name, ImageBuffer& out, QString* error,
                  const FileProgress& progress)
{
    auto fail = [&](const QString& message) { return reportProblem(lcIntelHex(), message, error); };

    // The image is built in a local buffer, so an error, a cancelled read or running out of memory
    // (caught below) leaves out as it was.
    try {
        ImageBuffer image;
        std::uint32_t base = 0;
        // Set by an extended segment address record (02), cleared by an extended linear one (04).
        bool segmented = false;
        RawRecord record;
        QString message;
        int lineNumber = 0;
        // Parses one line in place; false ends the read with the error set.
        auto takeLine = [&](const char* line, std::size_t rawLength) {
            ++lineNumber;
            const std::size_t len = trimmedLength(line, rawLength);
            // Blank lines still advance lineNumber, so later messages name the true line.
            if (len == 0)
                return true;
            if (!decodeRecord(line, len, record, &message))
                return fail(QStringLiteral("%1:%2: %3").arg(name).arg(lineNumber).arg(message));
            switch (HexRecordType(record.type())) {
            case HexRecordType::Data: {
                // Widened to 64 bits so base plus the record address cannot wrap; image.write
                // refuses a run past 4 GiB.
                const std::uint64_t address = std::uint64_t(base) + record.address();
                if (segmented && std::uint32_t(record.address()) + record.count() > kWindowSize) {
                    // Segment addressing: the offset wraps within the 64 KiB segment, so the bytes
                    // past offset 0xFFFF go to the segment's start.
                    const std::size_t head = kWindowSize - record.address();
                    // With base 0x10000 from segment 0x1000, a 32-byte record at offset 0xFFF0
                    // gives head 16: 16 bytes go to 0x1FFF0 and 16 to 0x10000.
                    image.write(std::uint32_t(address), record.data(), head);
                    image.write(base, record.data() + head, record.count() - head);
                    break;
                }
                if (!image.write(std::uint32_t(address), record.data(), record.count()))
                    return fail(QStringLiteral("%1:%2: %3")
                                    .arg(name)
                                    .arg(lineNumber)
                                    .arg(QString::asprintf(
                                        "%u bytes at 0x%08llX run past the 4 GiB address space",
                                        unsigned(record.count()), static_cast<unsigned long long>(address))));
                break;
            }
            case HexRecordType::ExtendedSegmentAddress:
                // The segment value times 16: segment 0x1000 gives base 0x10000.
                base = std::uint32_t(record.word()) << 4;
                segmented = true;
                break;
            case HexRecordType::ExtendedLinearAddress:
                // The word forms the upper 16 address bits: 0x0001 gives base 0x10000.
                base = std::uint32_t(record.word()) << 16;
                segmented = false;
                break;
            // End-of-file and start address records change nothing, so the lines after them are
            // still read.
            default:
                break;
            }
            return true;
        };

        // Only when the whole device was read with no failed line does the image replace out.
        if (!readToTheEnd(splitLines(file, takeLine, progress), file, name, lcIntelHex(), error))
            return false;
        out.swap(image);
        return true;
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("%1: not enough memory for the image").arg(name));
    }
}

bool writeIntelHex(QIODevice& device, const std::uint8_t* data, std::uint32_t size,
                   const FileProgress& progress)
{
    // One 64 KiB window at a time: its records never cross a window, so every reader agrees on
    // their addresses, and a large chip never needs its whole text in memory.
    constexpr std::size_t kWindowChars = 17 + (kWindowSize / kBytesPerRecord) * (13 + 2 * kBytesPerRecord);
    // Sized for one extended address record (17 characters) plus 2048 full data records of 77
    // characters each, 157,713 in all; every window reuses the buffer.
    QByteArray chunk(qsizetype(kWindowChars), Qt::Uninitialized);
    // The reader starts at base 0, so the first window needs no extended address record.
    for (std::uint64_t window = 0; window < size; window += kWindowSize) {
        char* out = chunk.data();
        if (window > 0) {
            // The upper 16 bits of the window's address, high byte first: window 0x20000 gives 00
            // 02.
            const std::uint8_t upper[2] = {std::uint8_t(window >> 24), std::uint8_t(window >> 16)};
            out = putRecord(out, std::uint8_t(HexRecordType::ExtendedLinearAddress), 0, upper, 2);
        }
        const std::uint64_t windowEnd = std::min<std::uint64_t>(window + kWindowSize, size);
        for (std::uint64_t offset = window; offset < windowEnd; offset += kBytesPerRecord) {
            const std::size_t count =
                std::size_t(std::min<std::uint64_t>(kBytesPerRecord, windowEnd - offset));
            // Each record's address is its offset within the window; the extended record written
            // above supplies the rest.
            out = putRecord(out, std::uint8_t(HexRecordType::Data), std::uint16_t(offset & 0xFFFF),
                            data + offset, count);
        }
        const qint64 chars = out - chunk.constData();
        if (device.write(chunk.constData(), chars) != chars)
            return false;
        // Progress is asked after a window has been written, so cancelling stops before the next
        // window, and the end-of-file record is never written.
        if (progress && !progress(windowEnd, size))
            return false;
    }
    // The end-of-file record has no data, so putRecord writes exactly 13 characters.
    char eof[13];
    char* eofEnd = putRecord(eof, std::uint8_t(HexRecordType::EndOfFile), 0, nullptr, 0);
    return device.write(eof, eofEnd - eof) == eofEnd - eof;
}

} // namespace kq
