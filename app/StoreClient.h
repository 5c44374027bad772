#pragma once

#include "production/ProductionStore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace kq {

/// The production store on a thread of its own, so that the owner's thread (the window's) never
/// waits on the database. The store is opened on that thread at the first call; every call runs
/// there in the order given, and its answer comes back on the owner's thread.
class StoreClient : public QObject
{
    Q_OBJECT

public:
    /// uri as parseStoreUri takes it; nothing is opened yet.
    explicit StoreClient(QString uri, QObject* parent = nullptr);
    /// Runs the calls still queued (log lines are not dropped), then closes the store and ends the
    /// thread; answers still due are not delivered.
    ~StoreClient() override;

    const QString& uri() const { return m_uri; }

    /// Runs job on the store's thread with the open store, or with null when it could not be
    /// opened (openError says why); then done on the owner's thread with job's answer. done may be
    /// empty.
    template <typename T>
    void call(std::function<T(ProductionStore* store, const QString& openError)> job,
              std::function<void(T)> done);

    // The store's calls, answered on the owner's thread; error is empty on success.
    void open(std::function<void(bool ok, QString error)> done);
    void reserveSerial(SerialRequest request,
                       std::function<void(std::optional<SerialReservation>, QString error)> done);
    void finishSerial(std::int64_t id, SerialState state, QString reason, OperationRecord record,
                      std::function<void(bool ok, QString error)> done);
    void abandonStaleReservations(QString station, std::function<void(int count, QString error)> done);
    void appendLog(OperationRecord record, std::function<void(bool ok, QString error)> done);
    void readLog(std::optional<QDateTime> since,
                 std::function<void(std::optional<std::vector<OperationRecord>>, QString error)> done);

private:
    /// Queues job on the store's thread (opening the store first when it is not open yet).
    void post(std::function<void(ProductionStore*, const QString&)> job);

    QString m_uri;
    // the thread, the worker context object and the store live behind this
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

template <typename T>
void StoreClient::call(std::function<T(ProductionStore* store, const QString& openError)> job,
                       std::function<void(T)> done)
{
    post([this, job = std::move(job), done = std::move(done)](ProductionStore* store,
                                                              const QString& openError) {
        T answer = job(store, openError);
        if (!done)
            return;
        // Posted to this object: the destructor joins the store's thread before this object goes,
        // and an answer still queued then is dropped with it.
        QMetaObject::invokeMethod(
            this, [done, answer = std::move(answer)]() mutable { done(std::move(answer)); },
            Qt::QueuedConnection);
    });
}

} // namespace kq
