#pragma once

#include "app/OperationCodes.h"
#include "production/OperationRecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace kq {

class ConnectionController;
class DataBuffer;
class OperationEngine;
class StoreClient;

/// Logs every command the engine runs (erase, write, read, verify, blank check, compare, Auto)
/// into the store's operation log, from either program: one record per command, when it
/// completes, with the station, the programmer's type and firmware, the chip, the SHA-256 of the
/// buffer a write or verify used, the steps, the result, the status text and both times. The
/// store is written on its own thread; a failure to log never changes the command's result, it
/// is reported through logFailed.
class OperationRecorder : public QObject
{
    Q_OBJECT

public:
    OperationRecorder(OperationEngine& engine, const ConnectionController& connection, DataBuffer& buffer,
                      StoreClient& store, QString station, QObject* parent = nullptr);
    ~OperationRecorder() override;

    const QString& station() const { return m_station; }
    /// The project file's name recorded with each line (empty: none).
    void setProject(const QString& name) { m_project = name; }
    /// While paused nothing is logged (a production run logs its parts with their serials itself).
    void setPaused(bool paused) { m_paused = paused; }

    /// The record of the command that completed last with final status code: everything but the
    /// serial. A production run adds the serial and stores it with the serial's end.
    OperationRecord recordFor(StatusCode code) const;

signals:
    /// A record was stored (owner's thread).
    void logged(const kq::OperationRecord& record);
    /// A record could not be stored: why, for the user.
    void logFailed(const QString& error);

private:
    // implementation's own members follow
    OperationEngine& m_engine;
    const ConnectionController& m_connection;
    DataBuffer& m_buffer;
    StoreClient& m_store;
    QString m_station;
    QString m_project;
    bool m_paused = false;
};

} // namespace kq
