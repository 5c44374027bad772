/*
 * Formats the download status line, with sizes and speed in kb (integer KiB) or in bytes for files
 * under 1024 bytes, and elapsed time rounded to whole seconds; it keeps the last shown speed while
 * new ones stay within 3 of it.
 */
#include "update/DownloadProgress.h"

#include <algorithm>
#include <cstdlib>

namespace kq {

// Capped at 100: 512 of 2048 gives 25, and any total of 0 or below gives 0.
int DownloadProgress::percent(qint64 received, qint64 total)
{
    if (total <= 0)
        return 0;
    return int(std::min<qint64>(100, received * 100 / total));
}

QString DownloadProgress::line(qint64 received, qint64 total, qint64 elapsedMs, qint64 piece)
{
    const bool kilo = total < 0 || total >= 1024;
    const qint64 unitReceived = kilo ? received / 1024 : received;
    // Rounded to the nearest second: 1499 ms → 1, 1500 ms → 2.
    const qint64 seconds = (elapsedMs + 500) / 1000;
    qint64 speed = 0;
    // Under half a second the speed shows 0 while pieces arrive, but the final call (piece 0)
    // shows the received amount.
    if (seconds > 0)
        speed = unitReceived / seconds;
    else if (piece == 0)
        speed = unitReceived;
    // Only mid-download calls hold the old speed; the final call and a previously shown 0 always
    // take the new value.
    if (m_shown && m_speed != 0 && std::abs(m_speed - speed) <= 3 && piece != 0) {
        speed = m_speed;
    } else {
        m_speed = speed;
        m_shown = true;
    }
    const char* unit = kilo ? "kb" : "b";
    if (total < 0) {
        return QString::asprintf("[%lld%s/s] - [%lld%s][%llds]", static_cast<long long>(speed), unit,
                                 static_cast<long long>(unitReceived), unit, static_cast<long long>(seconds));
    }
    const qint64 unitTotal = kilo ? total / 1024 : total;
    return QString::asprintf("[%d%%][%lld%s/s] - [%lld%s/%lld%s][%llds]", percent(received, total),
                             static_cast<long long>(speed), unit, static_cast<long long>(unitReceived), unit,
                             static_cast<long long>(unitTotal), unit, static_cast<long long>(seconds));
}

} // namespace kq
