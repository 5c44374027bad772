/*
 * Reads an update file within a size limit and checks its shape: a whole number of firmware blocks
 * followed by the trailer, no shorter than kMinUpdateFileSize and no longer than
 * kMaxUpdateFileSize. readUpdateFile reads through readBoundedFile, maps that outcome onto
 * UpdateFileStatus, then runs checkUpdateFile on the bytes; only a file that passes keeps its
 * bytes in the result.
 */
#include "app/UpdateFile.h"

#include "files/BoundedFile.h"

namespace kq {
namespace {

QString tooLarge()
{
    return QStringLiteral(
               "it holds more than %1 bytes, the programmer's whole firmware flash and the trailer")
        .arg(kMaxUpdateFileSize);
}

} // namespace

bool checkUpdateFile(const QByteArray& bytes, QString* why)
{
    QString reason;
    // The tests run in order, so the block test sees only sizes within the limits, where
    // subtracting the trailer cannot go below one block.
    if (bytes.size() < kMinUpdateFileSize)
        reason = QStringLiteral("it holds %1 bytes; an update file holds at least one %2-byte block and the "
                                "%3-byte trailer")
                     .arg(bytes.size())
                     .arg(kFirmwareBlockSize)
                     .arg(kFirmwareTrailerSize);
    else if (bytes.size() > kMaxUpdateFileSize)
        reason = tooLarge();
    else if ((bytes.size() - kFirmwareTrailerSize) % kFirmwareBlockSize != 0)
        // The trailer is taken from right after the last whole block: bytes between would send a
        // trailer that is not the file's.
        reason = QStringLiteral("its %1 bytes are not whole %2-byte blocks and the %3-byte trailer")
                     .arg(bytes.size())
                     .arg(kFirmwareBlockSize)
                     .arg(kFirmwareTrailerSize);
    // why may be null; the result then rests on the returned bool alone.
    if (why)
        *why = reason;
    return reason.isEmpty();
}

UpdateFile readUpdateFile(const QString& path)
{
    UpdateFile out;
    BoundedRead file = readBoundedFile(path, kMaxUpdateFileSize);
    switch (file.status) {
    case BoundedReadStatus::Unreadable:
        // status keeps its default, Unreadable.
        out.why = file.error;
        return out;
    // Refused before the check, with the same text the check gives for an oversized file.
    case BoundedReadStatus::TooLarge:
        out.status = UpdateFileStatus::NotAnUpdateFile;
        out.why = tooLarge();
        return out;
    case BoundedReadStatus::Read:
        break;
    }
    // On success this writes an empty reason into out.why.
    if (!checkUpdateFile(file.bytes, &out.why)) {
        out.status = UpdateFileStatus::NotAnUpdateFile;
        return out;
    }
    out.status = UpdateFileStatus::Read;
    out.bytes = std::move(file.bytes);
    return out;
}

} // namespace kq
