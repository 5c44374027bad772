#pragma once

#include <QByteArray>
#include <QString>

namespace kq {

/// How a bounded read ended.
enum class BoundedReadStatus
{
    Read,       ///< bytes holds the whole file
    Unreadable, ///< the file could not be opened or read; error says why
    TooLarge,   ///< the file holds more than the limit; nothing of it is kept
};

/// The outcome of readBoundedFile.
struct BoundedRead
{
    BoundedReadStatus status = BoundedReadStatus::Unreadable;
    QByteArray bytes;
    QString error;
};

/// Reads a whole file of at most maxSize bytes without ever holding more than maxSize + 1 of them:
/// a regular file larger than that is refused by its size before a byte is read, anything else (a
/// pipe, a device such as /dev/zero, a file that grows meanwhile) by the byte past the limit.
BoundedRead readBoundedFile(const QString& path, qint64 maxSize);

} // namespace kq
