#pragma once

#include <QByteArrayView>
#include <QString>

class QSaveFile;

namespace kq {

/// Replaces the file behind an open QSaveFile only when every byte written reached it.
///
/// QSaveFile::commit() writes out what still sits in the file's write buffer without looking at
/// the result: a file small enough to stay in that buffer, written onto a full disk or past a file
/// size limit, would replace the old file with an empty or cut one and report success. This flushes
/// first and checks, and on any failure removes the temporary file, so the old file stays as it was.
/// error (may be null) gets the reason as "what: why".
bool commitSaveFile(QSaveFile& file, const QString& what, QString* error);

/// Gives up a QSaveFile whose writing failed: the temporary file goes, the old file stays, and
/// error (may be null) gets "what: why", why being the file's error or, for a short write that left
/// none (a full disk, a file size limit), that only part of the data could be written. Returns false.
bool abandonSaveFile(QSaveFile& file, const QString& what, QString* error);

/// Replaces the file at path with bytes, atomically (through a temporary file beside it that takes
/// its place only when complete). The old file is left as it was on any failure; error (may be null)
/// gets the reason, naming what.
bool replaceFile(const QString& path, QByteArrayView bytes, const QString& what, QString* error);

} // namespace kq
