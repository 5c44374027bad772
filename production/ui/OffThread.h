#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace kq {

/// Runs work on a thread of its own and hands its answer to done on context's thread. When
/// context is gone by then, done is not called (the connection ends with it); the thread object
/// deletes itself once the work has ended.
template <typename T>
void runOffThread(QObject* context, std::function<T()> work, std::function<void(T)> done)
{
    auto result = std::make_shared<T>();
    QThread* thread = QThread::create([result, work = std::move(work)] { *result = work(); });
    QObject::connect(thread, &QThread::finished, context,
                     [result, done = std::move(done)] { done(std::move(*result)); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace kq
