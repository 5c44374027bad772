#include "app/DeviceThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <csignal>

#include <pthread.h>

namespace kq {

DeviceThread::DeviceThread(QObject* parent) : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("kq-device"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // The thread's last act, seen by whoever waits for it: everything the thread did happens
    // before what the owner does after shutdown (a thread sanitizer cannot see Qt's own join).
    connect(
        &m_thread, &QThread::finished, this, [this] { m_ended.store(true, std::memory_order_release); },
        Qt::DirectConnection);
    // Ctrl+C and SIGTERM belong to the main thread, which answers them: a thread inherits the
    // signal mask of the one that starts it, so the device thread and every thread it starts
    // (the USB library's) are started with both blocked. Otherwise the kernel may hand such a
    // signal to a thread asleep in its event loop, where a handler can be held back (a sanitizer
    // runs it only at the thread's next library call) and the main thread's wait never wakes.
    sigset_t stopSignals;
    sigset_t previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    m_thread.start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

DeviceThread::~DeviceThread()
{
    shutdown();
}

bool DeviceThread::post(std::function<void()> work)
{
    if (m_shutDown)
        return false;
    ++m_pending;
    QMetaObject::invokeMethod(
        m_context,
        [this, work = std::move(work)] {
            work();
            --m_pending;
        },
        Qt::QueuedConnection);
    return true;
}

bool DeviceThread::isCurrent() const
{
    return QThread::currentThread() == &m_thread;
}

void DeviceThread::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_cancel.request();
    m_thread.quit();
    // A task may be waiting for the owner's thread to take a blocking-queued report; keep those
    // flowing until the thread has ended, or both would wait for ever.
    const bool ownerThread = QThread::currentThread() == thread();
    while (!m_thread.wait(QDeadlineTimer(5))) {
        if (ownerThread)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    while (!m_ended.load(std::memory_order_acquire)) {
        // finished() is emitted before the thread ends, so this never waits.
    }
    // The thread has ended: its object can go from here, with the tasks it never ran.
    delete m_context;
    m_context = nullptr;
}

} // namespace kq
