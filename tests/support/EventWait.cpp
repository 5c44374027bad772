/*
 * Polls a condition while keeping the Qt event loop turning, so queued signals and timers can make
 * it true. Each pass runs a nested loop for about 2 ms.
 */
#include "support/EventWait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace kq::test {

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

} // namespace kq::test
