#pragma once

#include <QString>
#include <QtGlobal>

namespace kq {

/// The status line of a running download, "[%d%%][%dkb/s] - [%dkb/%dkb][%ds]" (bytes instead of
/// kb when the whole file is under 1024 bytes). The speed shown is kept while a new one differs
/// from it by 3 or less, so the number does not flicker; that memory lives as long as the object.
class DownloadProgress
{
public:
    /// total < 0: the server announced no length; the line then shows no percentage or total,
    /// "[%dkb/s] - [%dkb][%ds]". piece is the number of bytes that just arrived (0 at the end).
    QString line(qint64 received, qint64 total, qint64 elapsedMs, qint64 piece);

    /// The percentage of received in total (0 when total is unknown).
    static int percent(qint64 received, qint64 total);

private:
    bool m_shown = false;
    qint64 m_speed = 0;
};

} // namespace kq
