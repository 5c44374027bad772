/*
 * Runs production-store jobs one at a time on a thread of their own, named "kq-store". The
 * constructor starts that thread with a context object living on it, and post queues each job to
 * that context, so jobs run in the order they were posted. The store is opened by the first job
 * that runs; if that fails, it and every later job get a null store and the open error. Each
 * public method wraps one store call: a null store becomes noStore's message, and the error is
 * cleared on success, so done's ok is just "error is empty". The destructor queues a last job that
 * closes the store and quits the thread, then waits for it.
 */
#include "app/StoreClient.h"

#include <QThread>

#include <utility>

namespace kq {

// Held through a pointer whose address the queued jobs capture, so they never need this; it lives
// until the destructor has waited for the thread.
struct StoreClient::Worker
{
    QThread thread;
    QObject* context = nullptr; ///< lives on thread: the jobs are queued to it
    // Touched only on the store's thread.
    std::unique_ptr<ProductionStore> store;
    QString openError;
    // Makes the open happen once, even when it fails: a failed open is not retried, and later jobs
    // get null with the same openError.
    bool tried = false;
};

StoreClient::StoreClient(QString uri, QObject* parent)
    : QObject(parent), m_uri(std::move(uri)), m_worker(std::make_unique<Worker>())
{
    m_worker->thread.setObjectName(QStringLiteral("kq-store"));
    // Created without a parent, since Qt does not move an object that has one to another thread;
    // it is deleted by hand once the thread has stopped.
    m_worker->context = new QObject;
    m_worker->context->moveToThread(&m_worker->thread);
    m_worker->thread.start();
}

StoreClient::~StoreClient()
{
    Worker* worker = m_worker.get();
    // Queued behind every job still waiting, so those run first (a log line is never dropped);
    // the store's connection belongs to its thread and is closed there.
    QMetaObject::invokeMethod(
        worker->context,
        [worker] {
            worker->store.reset();
            worker->thread.quit();
        },
        Qt::QueuedConnection);
    // Returns once the queued job has quit the event loop; only then can the context, which
    // belongs to that thread, be deleted here.
    worker->thread.wait();
    delete worker->context;
}

void StoreClient::post(std::function<void(ProductionStore*, const QString&)> job)
{
    Worker* worker = m_worker.get();
    // Copied into the job so that the job reads no member of this object on the other thread.
    const QString uri = m_uri;
    QMetaObject::invokeMethod(
        worker->context,
        [worker, uri, job = std::move(job)] {
            if (!worker->tried) {
                worker->tried = true;
                worker->store = ProductionStore::open(uri, &worker->openError);
            }
            job(worker->store.get(), worker->openError);
        },
        Qt::QueuedConnection);
}

namespace {

QString noStore(const QString& openError)
{
    // For an open that failed without a message, or a store that gave none.
    return openError.isEmpty() ? QStringLiteral("the store is not open") : openError;
}

} // namespace

void StoreClient::open(std::function<void(bool ok, QString error)> done)
{
    // An empty string means the store is open; done gets ok true exactly then.
    call<QString>([](ProductionStore* store,
                     const QString& openError) { return store ? QString() : noStore(openError); },
                  [done = std::move(done)](QString error) {
                      if (done)
                          done(error.isEmpty(), error);
                  });
}

void StoreClient::reserveSerial(SerialRequest request,
                                std::function<void(std::optional<SerialReservation>, QString error)> done)
{
    using Answer = std::pair<std::optional<SerialReservation>, QString>;
    call<Answer>(
        [request = std::move(request)](ProductionStore* store, const QString& openError) {
            if (!store)
                return Answer{std::nullopt, noStore(openError)};
            QString error;
            std::optional<SerialReservation> reservation = store->reserveSerial(request, &error);
            // A message set beside a reservation is dropped, so done sees an error only when there
            // is no reservation.
            if (reservation)
                error.clear();
            return Answer{std::move(reservation), error};
        },
        [done = std::move(done)](Answer answer) {
            if (done)
                done(std::move(answer.first), std::move(answer.second));
        });
}

void StoreClient::finishSerial(std::int64_t id, SerialState state, QString reason, OperationRecord record,
                               std::function<void(bool ok, QString error)> done)
{
    call<QString>(
        [=](ProductionStore* store, const QString& openError) {
            if (!store)
                return noStore(openError);
            QString error;
            return store->finishSerial(id, state, reason, record, &error) ? QString() : error;
        },
        [done = std::move(done)](QString error) {
            if (done)
                done(error.isEmpty(), error);
        });
}

void StoreClient::abandonStaleReservations(QString station,
                                           std::function<void(int count, QString error)> done)
{
    using Answer = std::pair<int, QString>;
    call<Answer>(
        [station = std::move(station)](ProductionStore* store, const QString& openError) {
            if (!store)
                return Answer{-1, noStore(openError)};
            QString error;
            const int count = store->abandonStaleReservations(station, &error);
            // A negative count means failure and carries the store's error; -1 also stands for a
            // store that is not open.
            return Answer{count, count < 0 ? error : QString()};
        },
        [done = std::move(done)](Answer answer) {
            if (done)
                done(answer.first, answer.second);
        });
}

void StoreClient::appendLog(OperationRecord record, std::function<void(bool ok, QString error)> done)
{
    call<QString>(
        [record = std::move(record)](ProductionStore* store, const QString& openError) {
            if (!store)
                return noStore(openError);
            QString error;
            return store->appendLog(record, &error) ? QString() : error;
        },
        [done = std::move(done)](QString error) {
            if (done)
                done(error.isEmpty(), error);
        });
}

void StoreClient::readLog(
    std::optional<QDateTime> since,
    std::function<void(std::optional<std::vector<OperationRecord>>, QString error)> done)
{
    using Answer = std::pair<std::optional<std::vector<OperationRecord>>, QString>;
    call<Answer>(
        [since](ProductionStore* store, const QString& openError) {
            if (!store)
                return Answer{std::nullopt, noStore(openError)};
            QString error;
            std::optional<std::vector<OperationRecord>> records = store->readLog(since, &error);
            // As with reserveSerial, the error is kept only when no records came back.
            if (records)
                error.clear();
            return Answer{std::move(records), error};
        },
        [done = std::move(done)](Answer answer) {
            if (done)
                done(std::move(answer.first), std::move(answer.second));
        });
}

} // namespace kq
