#include "files/ImageFile.h"

#include "buffer/DataBuffer.h"
#include "files/IntelHex.h"
#include "files/SRecord.h"
#include "settings/SaveFile.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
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
bool readStream(QFile& file, const QString& name, bool unlimited, std::uint32_t fileOffset, std::uint32_t capacity,
                bool offsetMustFit, ImageBuffer& out, QString* error, const FileProgress& progress)
{
    const std::uint64_t limit = unlimited ? ImageBuffer::kAddressSpace : capacity;
    try {
        ByteVector bytes;
        std::vector<char> block(static_cast<std::size_t>(kRawBlockSize));
        std::uint64_t skipped = 0;
        std::uint64_t total = 0;
        for (;;) {
            const std::uint64_t want = skipped < fileOffset ? std::min<std::uint64_t>(fileOffset - skipped, kRawBlockSize)
                                                            : std::min<std::uint64_t>(limit - bytes.size(), kRawBlockSize);
            if (want == 0)
                break;
            const qint64 got = file.read(block.data(), qint64(want));
            if (got < 0)
                return fail(error, QStringLiteral("%1: cannot read the file: %2").arg(name, file.errorString()));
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

bool readBinary(const QString& path, bool unlimited, std::uint32_t fileOffset, std::uint32_t capacity,
                bool offsetMustFit, ImageBuffer& out, QString* error, const FileProgress& progress = {})
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : file.open(QIODevice::ReadOnly);
    if (!opened)
        return fail(error, QStringLiteral("%1: cannot open the file: %2").arg(name, file.errorString()));
    if (file.isSequential())
        return readStream(file, name, unlimited, fileOffset, capacity, offsetMustFit, out, error, progress);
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

} // namespace

ImageFormat imageFormatOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("hex"))
        return ImageFormat::IntelHex;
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

bool readRecordImage(const QString& path, ImageBuffer& out, QString* error, const FileProgress& progress)
{
    return imageFormatOf(path) == ImageFormat::SRecord ? readSRecord(path, out, error, progress)
                                                       : readIntelHex(path, out, error, progress);
}

bool readBinaryImage(const QString& path, bool unlimited, std::uint32_t fileOffset, std::uint32_t capacity,
                     ImageBuffer& out, QString* error)
{
    return readBinary(path, unlimited, fileOffset, capacity, false, out, error);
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
                   BufferSetting& placement, QString* error, const FileProgress& progress)
{
    if (s.bufferOffset > capacity)
        return fail(error, QStringLiteral("Buffer offset %1 is beyond the end of the buffer (%2 bytes)")
                               .arg(hex8(s.bufferOffset))
                               .arg(capacity));

    ImageBuffer read;
    BufferSetting adjusted = s;
    if (isRecordFormat(imageFormatOf(path))) {
        if (!readRecordImage(path, read, error, progress))
            return false;
        if (s.fileOffset > read.length())
            return fail(error, QStringLiteral("%1: file offset %2 is beyond the end of the image (%3 bytes)")
                                   .arg(QFileInfo(path).fileName(), hex8(s.fileOffset))
                                   .arg(read.length()));
    } else {
        if (!readBinary(path, false, s.fileOffset, capacity, true, read, error, progress))
            return false;
        adjusted.fileOffset = 0; // the reader has already skipped those bytes
    }
    image.swap(read);
    placement = adjusted;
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

bool loadImageFile(const QString& path, const BufferSetting& s, DataBuffer& buffer, QString* error)
{
    const std::uint32_t capacity = buffer.bufferSize();
    ImageBuffer image;
    BufferSetting placement;
    if (!readImageFile(path, s, capacity, image, placement, error))
        return false;

    BufferAccess access(buffer, BufferAccess::ForOverwrite{});
    placeImage(image, placement, access, capacity);
    return true;
}

namespace {

/// Writes the image to an open device in format. stopped tells whether the progress hook asked
/// to stop.
bool writeImage(QIODevice& device, ImageFormat format, const std::uint8_t* data, std::uint32_t size, const FileProgress& progress,
                bool* stopped)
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
bool saveToStream(QFile& file, const QString& name, ImageFormat format, const std::uint8_t* data, std::uint32_t size,
                  QString* error, const FileProgress& progress)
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
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace

bool saveImageFile(const QString& path, const std::uint8_t* data, std::uint32_t size, QString* error,
                   const FileProgress& progress)
{
    const ImageFormat format = imageFormatOf(path);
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
