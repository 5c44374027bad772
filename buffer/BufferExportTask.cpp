/*
 * Runs BufferExport::exportToFile on a thread of its own, one export at a time. start copies the
 * bytes and queues a lambda to a worker object that lives on m_thread. The lambda writes the file,
 * then posts the result back to the owner's thread, where m_running is cleared and finished is
 * emitted. m_cancel is read by the progress callback after each block. The hold mutex and wait
 * condition park the worker for the test hooks and wake it on cancel.
 */
#include "buffer/BufferExportTask.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLoggingCategory>

#include <cstring>
#include <memory>
#include <new>

Q_LOGGING_CATEGORY(lcBufferExport, "kq.buffer.export")

namespace kq {
namespace {

/// The longest a test hold keeps the worker.
constexpr int kHoldLimitMs = 20000;

} // namespace

BufferExportTask::BufferExportTask(QObject* parent) : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("kq export"));
    // Created without a parent, because a QObject with a parent cannot be moved to another thread.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    // Once the thread has run, the worker is deleted through this connection. When the thread
    // never started, the destructor deletes it instead.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
}

BufferExportTask::~BufferExportTask()
{
    // Ordered: the export stops at its next block (or leaves the hold), the worker's loop ends
    // once the export has returned, and only then do the members it uses go away. A completion
    // it already posted is discarded with this object.
    {
        // Taken under the lock, so a worker that is about to wait in blockWritten cannot miss the
        // wake.
        QMutexLocker lock(&m_holdMutex);
        m_cancel = true;
        m_holdChanged.wakeAll();
    }
    if (m_thread.isRunning()) {
        // The queued export lambda is an event on the worker's loop, so quit takes effect only
        // after it returns, and wait blocks until then.
        m_thread.quit();
        m_thread.wait();
    } else {
        delete m_worker;
    }
}

bool BufferExportTask::start(const QString& path, ExportFormat format, const std::uint8_t* data,
                             std::uint64_t length, std::uint64_t baseAddress, QString* error)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "BufferExportTask",
               "exports start on the owner's thread");
    const QString what = QDir::toNativeSeparators(path);
    // m_running is set and cleared only on this thread, so no lock is needed for the one-export
    // rule.
    if (m_running || length == 0 || !data) {
        if (error)
            *error = m_running ? QStringLiteral("%1: another export is still being written").arg(what)
                               : QStringLiteral("%1: there are no bytes to export").arg(what);
        return false;
    }
    // Both cases leave the pointer null: a length beyond size_t, and a nothrow new that fails. The
    // shared_ptr of an array frees with delete[]. Its copy in the lambda keeps the bytes alive
    // until the worker is done with them.
    std::shared_ptr<std::uint8_t[]> copy(
        length <= std::uint64_t(SIZE_MAX) ? new (std::nothrow) std::uint8_t[std::size_t(length)] : nullptr);
    if (!copy) {
        if (error)
            *error = QStringLiteral("%1: there is not enough memory to copy the %2 bytes to export")
                         .arg(what)
                         .arg(length);
        qCWarning(lcBufferExport).noquote() << "no memory for an export of" << length << "bytes";
        return false;
    }
    std::memcpy(copy.get(), data, std::size_t(length));

    // m_cancel is cleared here, so a cancel left over from the previous export cannot stop this
    // one.
    m_running = true;
    m_cancel = false;
    // Started on the first export and kept running for later ones.
    if (!m_thread.isRunning())
        m_thread.start();
    QMetaObject::invokeMethod(
        m_worker,
        [this, path, format, copy, length, baseAddress] {
            QString reason;
            // Belongs to this export only. blockWritten compares against it, so an unchanged
            // percentage emits nothing.
            int lastPercent = -1;
            const bool ok =
                BufferExport::exportToFile(path, format, copy.get(), length, baseAddress, &reason,
                                           [this, &lastPercent](std::uint64_t done, std::uint64_t total) {
                                               return blockWritten(done, total, lastPercent);
                                           });
            if (!ok)
                qCWarning(lcBufferExport).noquote() << reason;
            // With this as the context object, the lambda runs on the owner's thread.
            QMetaObject::invokeMethod(
                this,
                [this, ok, reason] {
                    // Settled before finished, so a slot may start the next export at once.
                    m_running = false;
                    emit finished(ok, reason);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

void BufferExportTask::cancel()
{
    if (!m_running)
        return;
    // The wake releases a worker parked by setHeldForTest.
    QMutexLocker lock(&m_holdMutex);
    m_cancel = true;
    m_holdChanged.wakeAll();
}

bool BufferExportTask::blockWritten(std::uint64_t done, std::uint64_t total, int& lastPercent)
{
    {
        // Bounded, so a test whose export ended up on its own thread fails instead of hanging.
        QDeadlineTimer holdLimit(kHoldLimitMs);
        QMutexLocker lock(&m_holdMutex);
        // A single deadline covers every wake in the loop. When it expires, m_held is cleared,
        // which ends the loop.
        while (m_held && !m_cancel) {
            // Signalled so that waitUntilHeldForTest sees the worker parked.
            m_standingHeld = true;
            m_holdChanged.wakeAll();
            if (!m_holdChanged.wait(&m_holdMutex, holdLimit))
                m_held = false;
        }
        m_standingHeld = false;
    }
    // A total of 0 counts as 100 and avoids a division by zero. For example, 655360 of 65536000
    // bytes gives 1. Percent steps are whole numbers, so progress fires at most 101 times.
    const int percent = total == 0 ? 100 : int(done * 100 / total);
    if (percent != lastPercent) {
        lastPercent = percent;
        emit progress(done, total);
    }
    // Once this returns false, exportToFile stops.
    return !m_cancel.load(std::memory_order_relaxed);
}

void BufferExportTask::setHeldForTest(bool held)
{
    QMutexLocker lock(&m_holdMutex);
    m_held = held;
    m_holdChanged.wakeAll();
}

bool BufferExportTask::waitUntilHeldForTest(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_holdMutex);
    // The deadline is fixed before the loop. On timeout the current state is returned.
    while (!m_standingHeld) {
        if (!m_holdChanged.wait(&m_holdMutex, deadline))
            return m_standingHeld;
    }
    return true;
}

} // namespace kq
