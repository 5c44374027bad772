#pragma once

#include "link/CancelToken.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>

namespace kq {

/// The one thread on which the programmer is driven: chip operations, opening and identifying
/// the programmer, connection polls, self check, detection and firmware updates all run here, one
/// task after another, so USB traffic never blocks the owner's thread and never interleaves.
///
/// Tasks are queued from the owner's thread; each one's completion runs back on the owner's thread
/// (queued), unless its receiver is gone by then. The CancelToken is shared by every task: cancel()
/// asks the running task to stop at its next block, poll or step.
///
/// Shutdown is explicit and ordered (the destructor does it too): cancel, stop taking tasks, let
/// the running one return, end the thread. While it waits, queued calls to the owner's thread are
/// still delivered, so a receiver connected with Qt::BlockingQueuedConnection never leaves a task
/// hanging on a thread that no longer listens.
class DeviceThread : public QObject
{
    Q_OBJECT

public:
    explicit DeviceThread(QObject* parent = nullptr);
    ~DeviceThread() override;

    /// Runs work on the device thread. Returns false (and runs nothing) after shutdown.
    bool post(std::function<void()> work);
    /// Runs work on the device thread, then done(result) on receiver's thread if receiver still
    /// exists. Returns false after shutdown.
    template <typename Result>
    bool run(std::function<Result()> work, QObject* receiver, std::function<void(Result)> done)
    {
        QPointer<QObject> guard(receiver);
        return post([work = std::move(work), guard, done = std::move(done)]() mutable {
            Result result = work();
            if (!guard)
                return;
            QMetaObject::invokeMethod(
                guard.data(),
                [guard, done = std::move(done), result = std::move(result)]() mutable {
                    if (guard)
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        });
    }

    /// Tasks queued or running.
    int pending() const { return m_pending.load(); }
    /// Whether the calling thread is the device thread.
    bool isCurrent() const;

    CancelToken& cancelToken() { return m_cancel; }
    void cancel() { m_cancel.request(); }

    /// Cancels, lets the running task return and ends the thread. Safe to call more than once.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

private:
    QThread m_thread;
    QObject* m_context = nullptr; ///< lives on m_thread; tasks are queued calls on it
    CancelToken m_cancel;
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_ended{false}; ///< set by the thread as its last act
    bool m_shutDown = false;
};

} // namespace kq
