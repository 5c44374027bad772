#pragma once

#include "app/OperationCodes.h"
#include "production/OperationRecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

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
    bool paused() const { return m_paused; }
    /// The programmer is the simulated one: the log names it "simulated" (the simulator reports
    /// the same type as the hardware).
    void setSimulated(bool simulated) { m_simulated = simulated; }
    /// With several programmers on the computer: the log names the programmer with its port path
    /// after its type ("simulated 1-2", "KQ3857V 1-4.2"). Empty (the default): the type alone.
    void setProgrammerPath(const QString& path) { m_programmerPath = path; }

    /// Buffers up to this size are hashed on the owner's thread when a command starts; larger
    /// ones on the store's thread, from a copy.
    static constexpr std::uint32_t kOwnerDigestBytes = 1u << 20;

    /// The record of the command that completed last with final status code: everything but the
    /// serial. A production run adds the serial and stores it with the serial's end.
    OperationRecord recordFor(StatusCode code) const;
    /// The SHA-256 of the last command's buffer when it was too large to hash on the owner's
    /// thread (recordFor's imageSha256 is empty then): filled on the store's thread, so read it
    /// only inside a store call queued after that command completed. Null when not needed.
    std::shared_ptr<const QString> lateDigest() const { return m_lateDigest; }
    /// Sets record.imageSha256 from digest when it is empty. Store's thread only (see lateDigest).
    static void completeDigest(OperationRecord& record, const std::shared_ptr<const QString>& digest);

signals:
    /// A record was stored (owner's thread).
    void logged(const kq::OperationRecord& record);
    /// A record could not be stored: why, for the user.
    void logFailed(const QString& error);

private:
    void commandStarted(const QString& steps);
    void commandCompleted(quint32 code);

    // implementation's own members follow
    OperationEngine& m_engine;
    const ConnectionController& m_connection;
    DataBuffer& m_buffer;
    StoreClient& m_store;
    QString m_station;
    QString m_project;
    bool m_paused = false;
    bool m_simulated = false;
    QString m_programmerPath;

    // The command running or completed last.
    bool m_running = false;
    QString m_steps;
    QString m_chip;
    QString m_digest; ///< hashed on the owner's thread
    std::shared_ptr<QString> m_lateDigest;
    QElapsedTimer m_timer;
    qint64 m_realMs = 0;
};

} // namespace kq
