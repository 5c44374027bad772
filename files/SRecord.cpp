/*
 * Reads and writes S-record text. decodeRecord checks one trimmed line against the address width
 * its type digit selects and decodes its bytes into a RawSRecord. parseSRecord copies that record
 * into an SRecord, and readSRecord passes every line of a device through the same check. It places
 * data records into a local ImageBuffer and compares count records with the data records seen so
 * far; the buffer replaces the caller's only after a complete read. writeSRecord emits a header,
 * data records of the narrowest type that reaches the last address, an optional count record and
 * the matching end record, flushing one 64 KiB block at a time.
 */
#include "files/SRecord.h"

#include "files/TextLines.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <new>

// Messages of this reader go to a category named kq.files, the same name IntelHex.cpp gives its
// own category.
Q_LOGGING_CATEGORY(lcSRecord, "kq.files")

namespace kq {
namespace {

using namespace textlines;

// Bytes written per data record, as for Intel HEX.
constexpr std::uint32_t kBytesPerRecord = 32;
// Data written (and progress reported) per block.
constexpr std::uint32_t kWriteBlock = 0x10000;
// What the header record of a saved file says.
constexpr char kHeaderText[] = "KQ3857V";

/// Address bytes of each record type, 0 for a type that does not exist (S4).
constexpr int addressBytes(unsigned type)
{
    constexpr int kWidths[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    // A digit past 9 or the 0 entry yields 0, which decodeRecord reports as an unknown type.
    return type < 10 ? kWidths[type] : 0;
}

QString hex2(unsigned v)
{
    return QString::asprintf("0x%02X", v);
}

// One record decoded in place: the type, then count, address, data and checksum as bytes.
struct RawSRecord
{
    unsigned type = 0;
    int addressWidth = 0;
    // Holds count, address, data and checksum; 256 entries fit the largest count, 255, plus the
    // count byte itself.
    std::array<std::uint8_t, 256> bytes;

    std::uint8_t count() const { return bytes[0]; }
    // Big-endian over the addressWidth bytes after the count; in a count record this value is the
    // number of data records.
    std::uint32_t address() const
    {
        std::uint32_t a = 0;
        for (int i = 1; i <= addressWidth; ++i)
            a = a << 8 | bytes[std::size_t(i)];
        return a;
    }
    const std::uint8_t* data() const { return bytes.data() + 1 + addressWidth; }
    // count covers address, data and checksum, and the data is what remains: with 2 address bytes
    // and count 0x23, 32 bytes.
    std::size_t dataSize() const { return std::size_t(count() - addressWidth - 1); }
    // bytes[0] is the count itself, so index count is the last byte, the checksum.
    std::uint8_t checksum() const { return bytes[count()]; }
};

// The single set of line rules, shared by parseSRecord and the file reader. line holds no
// trailing blanks. Builds no text unless the record is bad.
bool decodeRecord(const char* line, std::size_t len, RawSRecord& r, QString* message)
{
    auto fail = [message](QString text) {
        if (message)
            *message = std::move(text);
        return false;
    };
    if (len == 0)
        return fail(QStringLiteral("line is empty"));
    if (line[0] != 'S')
        return fail(QStringLiteral("line does not start with 'S'"));
    // The minimum length depends on the type digit, which is missing here; 10 is the minimum for
    // types with 2 address bytes.
    if (len < 2)
        return fail(QStringLiteral("record is too short (length 1, at least 10 needed)"));
    if (line[1] < '0' || line[1] > '9')
        return fail(QStringLiteral("%1 at column 2 is not a record type digit").arg(describeChar(line[1])));
    r.type = unsigned(line[1] - '0');
    r.addressWidth = addressBytes(r.type);
    if (r.addressWidth == 0)
        return fail(QStringLiteral("unknown record type S%1").arg(r.type));
    // 'S', type, count, address, checksum: the shortest record of this type.
    const std::size_t minChars = 4 + 2 * std::size_t(r.addressWidth + 1);
    // Shorter than the count field: a non-hex character after the type is named before the length.
    if (len < 4) {
        const std::size_t bad = firstNonHex(line, 2, len);
        if (bad < len)
            return fail(notHexMessage(line, bad));
        return fail(
            QStringLiteral("record is too short (length %1, at least %2 needed)").arg(len).arg(minChars));
    }
    const std::int8_t countHigh = kHexValue[static_cast<unsigned char>(line[2])];
    const std::int8_t countLow = kHexValue[static_cast<unsigned char>(line[3])];
    if ((countHigh | countLow) < 0)
        return fail(notHexMessage(line, firstNonHex(line, 2, 4)));
    const std::size_t count = std::size_t(countHigh << 4 | countLow);
    // count counts the bytes after the count field, two characters each: count 0x23 expects 4 + 70
    // = 74 characters.
    const std::size_t expected = 4 + 2 * count;

    // A bad digit inside the counted part is reported first. Trailing text is reported only when
    // the count is large enough for a whole record; otherwise the too-small count below takes
    // precedence.
    if (len != expected) {
        const std::size_t checked = std::min(len, expected);
        const std::size_t bad = firstNonHex(line, 4, checked);
        if (bad < checked)
            return fail(notHexMessage(line, bad));
        if (len > expected && expected >= minChars && firstNonHex(line, expected, len) < len)
            return fail(QStringLiteral("unexpected text after the record at column %1").arg(expected + 1));
    }
    // Less than address plus checksum leaves no room for a record of this type: an S1 line with
    // count 0x02 fails here.
    if (count < std::size_t(r.addressWidth + 1)) {
        return fail(QStringLiteral("byte count %1 is too small for an S%2 record (at least %3)")
                        .arg(hex2(unsigned(count)))
                        .arg(r.type)
                        .arg(hex2(unsigned(r.addressWidth + 1))));
    }
    // Reached with a count large enough but a length that differs from it, and no bad character
    // found.
    if (len != expected) {
        return fail(QStringLiteral("byte count %1 does not match the line (%2 characters, expected %3)")
                        .arg(hex2(unsigned(count)))
                        .arg(len)
                        .arg(expected));
    }

    const char* p = line + 2;
    unsigned sum = 0;
    bool digitsOk = true;
    // Reads count + 1 bytes: the count byte, then count bytes of address, data and checksum.
    for (std::size_t i = 0; i <= count; ++i, p += 2) {
        const std::int8_t high = kHexValue[static_cast<unsigned char>(p[0])];
        const std::int8_t low = kHexValue[static_cast<unsigned char>(p[1])];
        digitsOk &= (high | low) >= 0;
        r.bytes[i] = std::uint8_t(high << 4 | low);
        sum += r.bytes[i];
    }
    if (!digitsOk)
        return fail(notHexMessage(line, firstNonHex(line, 2, len)));
    // The checksum is the ones' complement of the low byte of the sum of the other bytes.
    if ((sum & 0xFF) != 0xFF) {
        // sum includes the checksum, so taking it out leaves the other bytes; their complement is
        // the checksum a valid record carries.
        const unsigned wanted = ~(sum - r.checksum()) & 0xFF;
        return fail(
            QStringLiteral("record checksum is %1, expected %2").arg(hex2(r.checksum()), hex2(wanted)));
    }
    // Types 5 and above hold only an address or a count, but S0, the header, may carry text.
    if (r.type >= 5 && r.dataSize() != 0) {
        const std::size_t n = r.dataSize();
        return fail(QStringLiteral("an S%1 record holds no data, but this one has %2")
                        .arg(r.type)
                        .arg(n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(n)));
    }
    return true;
}

// One record line with CRLF; returns the end of what it wrote.
char* putRecord(char* out, unsigned type, std::uint32_t address, const std::uint8_t* data, std::size_t count)
{
    const int width = addressBytes(type);
    // The count field covers address, data and checksum: an S1 record with 32 data bytes gives 2 +
    // 1 + 32 = 35, written 23.
    const unsigned byteCount = unsigned(width + 1 + int(count));
    unsigned sum = byteCount;
    *out++ = 'S';
    *out++ = char('0' + type);
    out = putHex2(out, byteCount);
    // Writes width address bytes, high first; a type with 2 address bytes keeps only the low 16
    // bits.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        const unsigned b = (address >> shift) & 0xFF;
        out = putHex2(out, b);
        sum += b;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out = putHex2(out, data[i]);
        sum += data[i];
    }
    // The ones' complement of the sum's low byte, the rule decodeRecord checks.
    out = putHex2(out, ~sum & 0xFF);
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

} // namespace

bool parseSRecord(std::string_view line, SRecord& out, QString* error)
{
    RawSRecord raw;
    if (!decodeRecord(line.data(), trimmedLength(line.data(), line.size()), raw, error))
        return false;
    out.type = std::uint8_t(raw.type);
    out.byteCount = raw.count();
    out.address = raw.address();
    out.data.assign(raw.data(), raw.data() + raw.dataSize());
    out.checksum = raw.checksum();
    return true;
}

bool readSRecord(const QString& path, ImageBuffer& out, QString* error, const FileProgress& progress)
{
    // readTextFile opens path and hands the open file and its display name to the device overload.
    return readTextFile(path, lcSRecord(), error, [&](QFile& file, const QString& name) {
        return readSRecord(file, name, out, error, progress);
    });
}

bool readSRecord(QIODevice& file, const QString& name, ImageBuffer& out, QString* error,
                 const FileProgress& progress)
{
    auto fail = [&](const QString& message) { return reportProblem(lcSRecord(), message, error); };

    try {
        // The image is built locally, so an error, a cancelled read or running out of memory
        // leaves out as it was.
        ImageBuffer image;
        RawSRecord record;
        QString message;
        int lineNumber = 0;
        // Counts data records of any width so far, for the count records that may follow.
        std::uint64_t dataRecords = 0;
        auto at = [&](const QString& text) {
            return QStringLiteral("%1:%2: %3").arg(name).arg(lineNumber).arg(text);
        };
        // Parses one line in place; false ends the read with the error set.
        auto takeLine = [&](const char* line, std::size_t rawLength) {
            ++lineNumber;
            const std::size_t len = trimmedLength(line, rawLength);
            // Blank lines still advance lineNumber, so later messages name the true line.
            if (len == 0)
                return true;
            if (!decodeRecord(line, len, record, &message))
                return fail(at(message));
            switch (SRecordType(record.type)) {
            case SRecordType::Data16:
            case SRecordType::Data24:
            case SRecordType::Data32: {
                ++dataRecords;
                // Data records carry absolute addresses; no base record shifts them.
                const std::uint32_t address = record.address();
                if (!image.write(address, record.data(), record.dataSize()))
                    return fail(at(QString::asprintf("%u bytes at 0x%08X run past the 4 GiB address space",
                                                     unsigned(record.dataSize()), address)));
                break;
            }
            case SRecordType::Count16:
            case SRecordType::Count24:
                // The count record's address field must equal the data records before it: after 3
                // data records it must say 3.
                if (record.address() != dataRecords) {
                    return fail(
                        at(QStringLiteral("the S%1 record counts %2 data records, but %3 came before it")
                               .arg(record.type)
                               .arg(record.address())
                               .arg(dataRecords)));
                }
                break;
            // Other valid types are accepted and ignored, and the lines after them are still read.
            default:
                break;
            }
            return true;
        };

        if (!readToTheEnd(splitLines(file, takeLine, progress), file, name, lcSRecord(), error))
            return false;
        out.swap(image);
        return true;
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("%1: not enough memory for the image").arg(name));
    }
}

bool writeSRecord(QIODevice& device, const std::uint8_t* data, std::uint32_t size,
                  const FileProgress& progress)
{
    // The highest address written; an empty buffer uses 0, which keeps the choice at S1.
    const std::uint64_t last = size > 0 ? size - 1 : 0;
    // The narrowest data type whose address reaches last: size 0x10000 ends at 0xFFFF and gets S1,
    // size 0x10001 gets S2.
    const unsigned dataType = last <= 0xFFFF ? 1 : last <= 0xFFFFFF ? 2 : 3;
    const unsigned endType = 10 - dataType; // S9 ends S1 data, S8 S2, S7 S3

    // The longest line: 'S', type, count, a 4-byte address, 32 data bytes, checksum, CRLF.
    constexpr std::size_t kLineChars = 4 + 2 * (4 + kBytesPerRecord + 1) + 2;
    // Room for one block's 2048 data records plus one more line, which holds the header in the
    // first block: 2049 lines of 80 characters, 163,920 in all.
    QByteArray chunk(qsizetype((kWriteBlock / kBytesPerRecord + 1) * kLineChars), Qt::Uninitialized);
    auto flush = [&](const char* end) {
        const qint64 chars = end - chunk.constData();
        return device.write(chunk.constData(), chars) == chars;
    };

    // The header record is type 0 with address 0 and the header text without its terminating null.
    char* out = putRecord(chunk.data(), 0, 0, reinterpret_cast<const std::uint8_t*>(kHeaderText),
                          sizeof kHeaderText - 1);
    // Counts data records for the count record at the end.
    std::uint64_t records = 0;
    for (std::uint64_t block = 0; block < size; block += kWriteBlock) {
        const std::uint64_t blockEnd = std::min<std::uint64_t>(block + kWriteBlock, size);
        for (std::uint64_t offset = block; offset < blockEnd; offset += kBytesPerRecord) {
            const auto count = std::size_t(std::min<std::uint64_t>(kBytesPerRecord, blockEnd - offset));
            out = putRecord(out, dataType, std::uint32_t(offset), data + offset, count);
            ++records;
        }
        // Each block goes out in one write, and out then restarts at the buffer's start. After the
        // last block the count and end records are built there and flushed together; with size 0
        // the header goes out in that same final flush.
        if (!flush(out))
            return false;
        out = chunk.data();
        // Progress is asked after each written block, so cancelling stops before the next one and
        // no end record is written.
        if (progress && !progress(blockEnd, size))
            return false;
    }
    // A count too large for S6 is left out: the record is optional.
    if (records <= 0xFFFF)
        out = putRecord(out, 5, std::uint32_t(records), nullptr, 0);
    else if (records <= 0xFFFFFF)
        out = putRecord(out, 6, std::uint32_t(records), nullptr, 0);
    // The end record type matches the data records, with address 0 and no data.
    out = putRecord(out, endType, 0, nullptr, 0);
    return flush(out);
}

} // namespace kq
