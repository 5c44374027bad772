#include "files/ImageFile.h"

#include "buffer/DataBuffer.h"
#include "files/IntelHex.h"
#include "files/SRecord.h"
#include "files/TextLines.h"
#include "settings/SaveFile.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

Q_LOGGING_CATEGORY(lcImageFile, "kq.files")

namespace kq {
namespace {

bool fail(QString* error, const QString& message)
{
    qCWarning(lcImageFile).noquote() << message;
    if (error)
        *error = message;
    return false;
}

QString hex8(std::uint64_t v)
{
    return QString::asprintf("0x%08llX", static_cast<unsigned long long>(v));
}

// Reads and writes of raw files go in blocks of this size, so progress and cancellation are heard.
constexpr std::uint64_t kRawBlockSize = std::uint64_t(1) << 20;

bool cancelled(QString* error, const QString& message)
{
    qCInfo(lcImageFile).noquote() << message;
    if (error)
        *error = message;
    return false;
}

// offsetMustFit: a file offset beyond the end of the file is an error rather than an empty image.
/// A pipe, FIFO or character device has no size to go by: it is read to its end (at most what the
/// buffer can take unless unlimited), after skipping fileOffset bytes.
/// head: bytes already taken from the stream (to tell its format), read before the rest.
bool readStream(QFile& file, const QByteArray& head, const QString& name, bool unlimited,
                std::uint32_t fileOffset, std::uint32_t capacity, bool offsetMustFit, ImageBuffer& out,
                QString* error, const FileProgress& progress)
{
    const std::uint64_t limit = unlimited ? ImageBuffer::kAddressSpace : capacity;
    try {
        ByteVector bytes;
        std::vector<char> block(static_cast<std::size_t>(kRawBlockSize));
        std::uint64_t skipped = 0;
        std::uint64_t total = 0;
        qsizetype headTaken = 0;
        for (;;) {
            const std::uint64_t want = skipped < fileOffset
                                           ? std::min<std::uint64_t>(fileOffset - skipped, kRawBlockSize)
                                           : std::min<std::uint64_t>(limit - bytes.size(), kRawBlockSize);
            if (want == 0)
                break;
            qint64 got = 0;
            if (headTaken < head.size()) {
                got = std::min<qint64>(qint64(want), head.size() - headTaken);
                std::memcpy(block.data(), head.constData() + headTaken, std::size_t(got));
                headTaken += got;
            } else {
                got = file.read(block.data(), qint64(want));
            }
            if (got < 0)
                return fail(error,
                            QStringLiteral("%1: cannot read the file: %2").arg(name, file.errorString()));
            if (got == 0)
                break; // the writer closed its end
            total += std::uint64_t(got);
            if (skipped < fileOffset)
                skipped += std::uint64_t(got);
            else
                bytes.insert(bytes.end(), block.begin(), block.begin() + got);
            if (progress && !progress(total, 0))
                return cancelled(error, QStringLiteral("%1: reading was cancelled").arg(name));
        }
        if (offsetMustFit && fileOffset > skipped)
            return fail(error, QStringLiteral("%1: file offset %2 is beyond the end of the file (%3 bytes)")
                                   .arg(name, hex8(fileOffset))
                                   .arg(skipped));
        out.assign(std::move(bytes));
        return true;
    } catch (const std::bad_alloc&) {
        return fail(error, QStringLiteral("%1: not enough memory for the image").arg(name));
    }
}

/// Opens path for reading ("-": standard input).
bool openInput(QFile& file, const QString& path, const QString& name, QString* error)
{
    const bool opened =
        path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened)
        return fail(error, QStringLiteral("%1: cannot open the file: %2").arg(name, file.errorString()));
    return true;
}

/// Reads a binary image from an open file, positioned at its start. head: the bytes a stream
/// has already given (see readStream); empty for a file that can seek.
bool readBinary(QFile& file, const QByteArray& head, const QString& name, bool unlimited,
                std::uint32_t fileOffset, std::uint32_t capacity, bool offsetMustFit, ImageBuffer& out,
                QString* error, const FileProgress& progress = {})
{
    if (file.isSequential())
        return readStream(file, head, name, unlimited, fileOffset, capacity, offsetMustFit, out, error,
                          progress);
    const auto fileSize = std::uint64_t(std::max<qint64>(file.size(), 0));
    if (offsetMustFit && fileOffset > fileSize)
        return fail(error, QStringLiteral("%1: file offset %2 is beyond the end of the file (%3 bytes)")
                               .arg(name, hex8(fileOffset))
                               .arg(fileSize));

    std::uint64_t count = fileSize > fileOffset ? fileSize - fileOffset : 0;
    if (!unlimited)
        count = std::min<std::uint64_t>(count, capacity);
    if (count > ImageBuffer::kAddressSpace)
        return fail(error, QStringLiteral("%1: the file is larger than 4 GiB").arg(name));

    try {
        ByteVector bytes(static_cast<std::size_t>(count)); // left uninitialised: the file fills it
        if (count > 0 && !file.seek(qint64(fileOffset)))
            return fail(error, QStringLiteral("%1: cannot read the file: %2").arg(name, file.errorString()));
        std::uint64_t done = 0;
        while (done < count) {
            const qint64 got = file.read(reinterpret_cast<char*>(bytes.data() + done),
                                         qint64(std::min(count - done, kRawBlockSize)));
            if (got <= 0)
                return fail(error,
                            QStringLiteral("%1: cannot read the file: %2")
                                .arg(name, got < 0 ? file.errorString() : QStringLiteral("it ended early")));
            done += std::uint64_t(got);
            if (progress && !progress(done, count))
                return cancelled(error, QStringLiteral("%1: reading was cancelled").arg(name));
        }
        out.assign(std::move(bytes));
        return true;
    } catch (const std::bad_alloc&) {
        return fail(error, QStringLiteral("%1: not enough memory for the image").arg(name));
    }
}

// Enough for the longest valid record line (521 characters of Intel HEX, 514 of S-record) with
// trailing blanks, its line end and a byte-order mark.
constexpr qsizetype kHeadSize = 4096;

/// The first non-blank line of head (after a UTF-8 byte-order mark), without its trailing
/// blanks; nothing when it does not end within head (unless head is the whole file) or there is
/// none.
std::optional<std::string_view> firstLine(const char* p, std::size_t n, bool complete)
{
    if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        n -= 3;
    }
    while (n > 0) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', n));
        if (!newline && !complete)
            return std::nullopt;
        const std::size_t length = newline ? std::size_t(newline - p) : n;
        const std::size_t trimmed = textlines::trimmedLength(p, length);
        if (trimmed > 0)
            return std::string_view(p, trimmed);
        if (!newline)
            break;
        n -= length + 1;
        p = newline + 1;
    }
    return std::nullopt;
}

/// Reads the first bytes of an open file into head: up to kHeadSize, or less once its first
/// line is in (a pipe gives what its writer has written, and a short text is not waited on).
/// atEnd tells that head holds the whole file.
bool readHead(QFile& file, const QString& name, QByteArray& head, bool* atEnd, QString* error)
{
    head.resize(kHeadSize);
    qsizetype held = 0;
    *atEnd = false;
    while (held < kHeadSize) {
        const qint64 got = file.read(head.data() + held, kHeadSize - held);
        if (got < 0)
            return fail(error, QStringLiteral("%1: cannot read the file: %2").arg(name, file.errorString()));
        if (got == 0) {
            *atEnd = true;
            break;
        }
        held += qsizetype(got);
        if (firstLine(head.constData(), std::size_t(held), false))
            break;
    }
    head.resize(held);
    return true;
}

/// The format to read an open file in: its content's, else its extension's (a name that says
/// records gets their reader's message on a bad first line). A file that can seek is put back to
/// its start and head emptied; a stream keeps in head what was taken from it.
bool chooseFormat(QFile& file, const QString& path, const QString& name, QByteArray& head,
                  ImageFormat* format, QString* error)
{
    bool atEnd = false;
    if (!readHead(file, name, head, &atEnd, error))
        return false;
    *format = imageFormatOfContent(head.constData(), std::size_t(head.size()), atEnd);
    if (*format == ImageFormat::Binary && path != QLatin1String("-"))
        *format = imageFormatOf(path);
    if (!file.isSequential()) {
        head.clear();
        if (!file.seek(0))
            return fail(error, QStringLiteral("%1: cannot read the file: %2").arg(name, file.errorString()));
    }
    return true;
}

/// A stream read on after its first bytes were taken: those bytes, then the rest.
class HeadThenRest : public QIODevice
{
public:
    HeadThenRest(const QByteArray& head, QIODevice& rest) : m_head(head), m_rest(rest)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    /// Unknown: the line splitter then reads in its largest blocks.
    qint64 size() const override { return 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_taken < m_head.size()) {
            const qint64 n = std::min<qint64>(maxSize, m_head.size() - m_taken);
            std::memcpy(data, m_head.constData() + m_taken, std::size_t(n));
            m_taken += qsizetype(n);
            return n;
        }
        const qint64 got = m_rest.read(data, maxSize);
        if (got < 0)
            setErrorString(m_rest.errorString());
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray& m_head;
    QIODevice& m_rest;
    qsizetype m_taken = 0;
};

bool readRecords(QIODevice& device, ImageFormat format, const QString& name, ImageBuffer& out, QString* error,
                 const FileProgress& progress)
{
    return format == ImageFormat::SRecord ? readSRecord(device, name, out, error, progress)
                                          : readIntelHex(device, name, out, error, progress);
}

} // namespace

ImageFormat imageFormatOfContent(const char* head, std::size_t size, bool complete)
{
    const std::optional<std::string_view> line = firstLine(head, size, complete);
    if (!line)
        return ImageFormat::Binary;
    if (line->front() == ':') {
        HexRecord record;
        return parseHexRecord(*line, record, nullptr) ? ImageFormat::IntelHex : ImageFormat::Binary;
    }
    SRecord record;
    return parseSRecord(*line, record, nullptr) ? ImageFormat::SRecord : ImageFormat::Binary;
}

std::optional<ImageFormat> imageFormatNamed(const QString& name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("bin"))
        return ImageFormat::Binary;
    if (n == QLatin1String("ihex"))
        return ImageFormat::IntelHex;
    if (n == QLatin1String("srec"))
        return ImageFormat::SRecord;
    return std::nullopt;
}

ImageFormat imageFormatOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const char* s : {"hex", "ihex", "ihx", "h86"}) {
        if (suffix == QLatin1String(s))
            return ImageFormat::IntelHex;
    }
    for (const char* s : {"srec", "s19", "s28", "s37", "mot"}) {
        if (suffix == QLatin1String(s))
            return ImageFormat::SRecord;
    }
    return ImageFormat::Binary;
}

bool isIntelHexPath(const QString& path)
{
    return imageFormatOf(path) == ImageFormat::IntelHex;
}

bool readRecordImage(const QString& path, ImageFormat format, ImageBuffer& out, QString* error,
                     const FileProgress& progress)
{
    return format == ImageFormat::SRecord ? readSRecord(path, out, error, progress)
                                          : readIntelHex(path, out, error, progress);
}

bool detectImageFormat(const QString& path, ImageFormat* format, QString* error)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    QByteArray head;
    return openInput(file, path, name, error) && chooseFormat(file, path, name, head, format, error);
}

bool readBinaryImage(const QString& path, bool unlimited, std::uint32_t fileOffset, std::uint32_t capacity,
                     ImageBuffer& out, QString* error)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    return openInput(file, path, name, error) &&
           readBinary(file, {}, name, unlimited, fileOffset, capacity, false, out, error);
}

void placeImage(const ImageBuffer& image, const BufferSetting& s, std::uint8_t* buffer,
                std::uint32_t capacity)
{
    const std::uint64_t length = image.length();
    const std::uint64_t count =
        s.fileOffset >= length || s.bufferOffset >= capacity
            ? 0
            : std::min<std::uint64_t>(length - s.fileOffset, capacity - s.bufferOffset);
    // Only the bytes the image does not cover are filled: a 16 MiB image over a 16 MiB buffer
    // would otherwise be written twice.
    if (s.fillEnabled && capacity > 0) {
        const std::uint64_t copyStart = count > 0 ? s.bufferOffset : capacity;
        const std::uint64_t copyEnd = count > 0 ? s.bufferOffset + count : capacity;
        std::memset(buffer, s.fillValue, std::size_t(copyStart));
        std::memset(buffer + copyEnd, s.fillValue, std::size_t(capacity - copyEnd));
    }
    if (count > 0)
        image.copyOut(s.fileOffset, buffer + s.bufferOffset, std::size_t(count));
}

bool readImageFile(const QString& path, const BufferSetting& s, std::uint32_t capacity, ImageBuffer& image,
                   BufferSetting& placement, QString* error, const FileProgress& progress,
                   std::optional<ImageFormat> format, ImageFormat* used)
{
    if (s.bufferOffset > capacity)
        return fail(error, QStringLiteral("Buffer offset %1 is beyond the end of the buffer (%2 bytes)")
                               .arg(hex8(s.bufferOffset))
                               .arg(capacity));

    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!openInput(file, path, name, error))
        return false;
    QByteArray head;
    ImageFormat chosen = ImageFormat::Binary;
    if (format)
        chosen = *format;
    else if (!chooseFormat(file, path, name, head, &chosen, error))
        return false;

    ImageBuffer read;
    BufferSetting adjusted = s;
    if (isRecordFormat(chosen)) {
        HeadThenRest stream(head, file);
        QIODevice& device = head.isEmpty() ? static_cast<QIODevice&>(file) : stream;
        if (!readRecords(device, chosen, name, read, error, progress))
            return false;
        if (s.fileOffset > read.length())
            return fail(error, QStringLiteral("%1: file offset %2 is beyond the end of the image (%3 bytes)")
                                   .arg(name, hex8(s.fileOffset))
                                   .arg(read.length()));
    } else {
        if (!readBinary(file, head, name, false, s.fileOffset, capacity, true, read, error, progress))
            return false;
        adjusted.fileOffset = 0; // the reader has already skipped those bytes
    }
    image.swap(read);
    placement = adjusted;
    if (used)
        *used = chosen;
    return true;
}

void placeImage(const ImageBuffer& image, BufferSetting s, const BufferAccess& access, std::uint32_t capacity)
{
    const std::uint32_t span = std::min(access.size(), capacity);
    if (access.unfilled()) {
        // Bytes the image leaves alone keep what they held; in a buffer never written since its
        // reset that is 0xFF, which the placement then writes itself.
        if (!s.fillEnabled) {
            s.fillEnabled = true;
            s.fillValue = 0xFF;
        }
        std::memset(access.data() + span, 0xFF, std::size_t(access.size() - span));
    }
    placeImage(image, s, access.data(), span);
}

bool loadImageFile(const QString& path, const BufferSetting& s, DataBuffer& buffer, QString* error,
                   std::optional<ImageFormat> format)
{
    const std::uint32_t capacity = buffer.bufferSize();
    ImageBuffer image;
    BufferSetting placement;
    if (!readImageFile(path, s, capacity, image, placement, error, {}, format))
        return false;

    BufferAccess access(buffer, BufferAccess::ForOverwrite{});
    placeImage(image, placement, access, capacity);
    return true;
}

namespace {

/// Writes the image to an open device in format. stopped tells whether the progress hook asked
/// to stop.
bool writeImage(QIODevice& device, ImageFormat format, const std::uint8_t* data, std::uint32_t size,
                const FileProgress& progress, bool* stopped)
{
    FileProgress hook;
    if (progress) {
        hook = [&](std::uint64_t done, std::uint64_t total) {
            *stopped = !progress(done, total);
            return !*stopped;
        };
    }
    if (format == ImageFormat::IntelHex)
        return writeIntelHex(device, data, size, hook);
    if (format == ImageFormat::SRecord)
        return writeSRecord(device, data, size, hook);
    bool written = true;
    for (std::uint64_t done = 0; written && !*stopped && done < size;) {
        const auto count = qint64(std::min<std::uint64_t>(size - done, kRawBlockSize));
        written = device.write(reinterpret_cast<const char*>(data + done), count) == count;
        done += std::uint64_t(count);
        if (written && hook)
            hook(done, size);
    }
    return written;
}

/// A FIFO, a character device or standard output: written straight, as there is nothing to
/// replace atomically (a renamed temporary file would take the FIFO's place).
bool saveToStream(QFile& file, const QString& name, ImageFormat format, const std::uint8_t* data,
                  std::uint32_t size, QString* error, const FileProgress& progress)
{
    bool stopped = false;
    const bool written = writeImage(file, format, data, size, progress, &stopped) && file.flush();
    if (stopped)
        return cancelled(error, QStringLiteral("%1: saving was cancelled").arg(name));
    if (!written)
        return fail(error, QStringLiteral("%1: cannot write the file: %2").arg(name, file.errorString()));
    return true;
}

bool isSpecialFile(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

} // namespace

bool saveImageFile(const QString& path, const std::uint8_t* data, std::uint32_t size, QString* error,
                   const FileProgress& progress, std::optional<ImageFormat> chosen)
{
    const ImageFormat format = chosen.value_or(imageFormatOf(path));
    if (path == QLatin1String("-")) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            return fail(error, QStringLiteral("cannot write to standard output: %1").arg(out.errorString()));
        return saveToStream(out, QStringLiteral("standard output"), format, data, size, error, progress);
    }
    const QString name = QFileInfo(path).fileName();
    if (isSpecialFile(path)) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return fail(error, QStringLiteral("%1: cannot open the file: %2").arg(path, out.errorString()));
        return saveToStream(out, path, format, data, size, error, progress);
    }

    QSaveFile file(path);
    // A writable file in a folder we cannot write to cannot be replaced through a temporary file
    // beside it; it is then written in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("%1: cannot create the file: %2").arg(name, file.errorString()));

    bool stopped = false;
    const bool written = writeImage(file, format, data, size, progress, &stopped);
    // Nothing replaces the old file unless every byte reached the disk.
    if (stopped) {
        file.cancelWriting();
        return cancelled(error, QStringLiteral("%1: saving was cancelled").arg(name));
    }
    const QString what = QStringLiteral("%1: cannot write the file").arg(name);
    if (!written) {
        QString why;
        abandonSaveFile(file, what, &why);
        return fail(error, why);
    }
    return commitSaveFile(file, what, error);
}

} // namespace kq
