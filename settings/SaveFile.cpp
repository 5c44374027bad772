/*
 * Writes files through QSaveFile so that the target is replaced only by complete data. replaceFile
 * opens, writes and hands over to commitSaveFile; any failed step goes to abandonSaveFile, which
 * drops the temporary file and leaves the old one. error gets "what: why".
 */
#include "settings/SaveFile.h"

#include <QSaveFile>

namespace kq {

bool abandonSaveFile(QSaveFile& file, const QString& what, QString* error)
{
    // A short write can leave no error set, so a fixed text stands in for errorString().
    const QString reason = file.error() != QFileDevice::NoError
                               ? file.errorString()
                               : QStringLiteral("only part of the data could be written (is the disk full?)");
    // After cancelWriting, QSaveFile discards the temporary file instead of putting it in the
    // target's place.
    file.cancelWriting();
    if (error)
        *error = QStringLiteral("%1: %2").arg(what, reason);
    return false;
}

bool commitSaveFile(QSaveFile& file, const QString& what, QString* error)
{
    // A write that failed while the bytes were still being buffered shows only here.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return abandonSaveFile(file, what, error);
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(what, file.errorString());
        return false;
    }
    return true;
}

bool replaceFile(const QString& path, QByteArrayView bytes, const QString& what, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(what, file.errorString());
        return false;
    }
    // A count below bytes.size() means a partial write even when the file reports no error.
    if (file.write(bytes.data(), bytes.size()) != bytes.size())
        return abandonSaveFile(file, what, error);
    return commitSaveFile(file, what, error);
}

} // namespace kq
