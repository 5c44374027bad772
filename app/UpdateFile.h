#pragma once

#include "link/ProgrammerProtocol.h"

#include <QByteArray>
#include <QString>

namespace kq {

/// The smallest update file (.upf): one image block and the trailer; anything shorter replaces nothing.
inline constexpr qint64 kMinUpdateFileSize = kFirmwareBlockSize + kFirmwareTrailerSize;
/// The largest: the bootloader's whole application flash and the trailer.
inline constexpr qint64 kMaxUpdateFileSize = qint64(kMaxFirmwareImageSize) + kFirmwareTrailerSize;

/// How reading an update file ended.
enum class UpdateFileStatus
{
    Read,            ///< bytes hold an update file of a shape the bootloader takes
    Unreadable,      ///< the file could not be opened or read; why says so
    NotAnUpdateFile, ///< too short, too long or not whole blocks; why says which
};

/// The outcome of readUpdateFile.
struct UpdateFile
{
    UpdateFileStatus status = UpdateFileStatus::Unreadable;
    QByteArray bytes;
    QString why;
};

/// Whether bytes have the shape of an update file: whole kFirmwareBlockSize blocks of image, from
/// one block up to the application flash, then the trailer. False with the reason in why.
bool checkUpdateFile(const QByteArray& bytes, QString* why);

/// Reads and checks an update file, never holding more than kMaxUpdateFileSize + 1 of its bytes:
/// a larger regular file is refused by its size before a byte is read, a pipe or a device by
/// the byte past the limit. Both front ends read the file through this.
UpdateFile readUpdateFile(const QString& path);

} // namespace kq
