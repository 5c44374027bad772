#include "files/BoundedFile.h"

#include <QFile>

#include <algorithm>

namespace kq {

BoundedRead readBoundedFile(const QString& path, qint64 maxSize)
{
    BoundedRead out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    // size() is 0 for a pipe or a character device; only the read below can tell those.
    if (file.size() > maxSize) {
        out.status = BoundedReadStatus::TooLarge;
        return out;
    }
    // A regular file is read in one go, with room for the byte that tells it grew; anything else
    // grows its area as bytes come, up to that byte.
    const qint64 limit = maxSize + 1;
    QByteArray bytes(std::min(limit, file.size() > 0 ? file.size() + 1 : qint64(64 * 1024)),
                     Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got == limit)
                break;
            bytes.resize(std::min(limit, 2 * got));
        }
        const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            out.error = file.errorString();
            return out;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxSize) {
        out.status = BoundedReadStatus::TooLarge;
        return out;
    }
    bytes.truncate(got);
    out.status = BoundedReadStatus::Read;
    out.bytes = std::move(bytes);
    return out;
}

} // namespace kq
