#pragma once

#include "buffer/BufferExport.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

namespace kq {

/// Writes one export (BufferExport::exportToFile) on a worker thread of its own, so the thread
/// that starts it stays free to paint and take input while hundreds of megabytes of text go out.
///
/// One export at a time. start() copies the bytes first (a memcpy, some milliseconds for 64 MiB),
/// so the buffer stays editable, and may even be replaced, while the file is written: the file
/// holds the bytes as they were when the export began.
///
/// - progress(done, total) comes from the worker, in data bytes, at most about 100 times an export.
/// - finished(ok, error) comes on the owner's thread once for every export that started; error is
///   "path: reason" on failure.
/// - cancel() stops the writing at the next block of some 64 KiB of data; the old file stays and
///   finished(false, "path: the export was cancelled") follows.
///
/// Destroying the task cancels the export and waits for the worker, which stops within one block:
/// an existing file keeps its old contents, no temporary file stays, and no finished follows.
class BufferExportTask : public QObject
{
    Q_OBJECT

public:
    explicit BufferExportTask(QObject* parent = nullptr);
    ~BufferExportTask() override;

    /// Copies length bytes at data and starts writing them to path, the first labelled
    /// baseAddress. False, starting nothing, while an export runs, for no bytes, or when the copy
    /// finds no memory; error (may be null) then says why.
    bool start(const QString& path, ExportFormat format, const std::uint8_t* data, std::uint64_t length,
               std::uint64_t baseAddress, QString* error);
    /// Asks the running export to stop; does nothing when none runs.
    void cancel();
    bool isRunning() const { return m_running; }

    /// For tests that need an export caught halfway: while held, the worker stops after its first
    /// block, before the file replaces the old one, until released or cancelled (or 20 s pass).
    void setHeldForTest(bool held);
    /// Waits (up to timeoutMs) until the worker stands held; true when it does.
    bool waitUntilHeldForTest(int timeoutMs);

signals:
    /// From the worker thread.
    void progress(quint64 done, quint64 total);
    /// On the owner's thread.
    void finished(bool ok, const QString& error);

private:
    /// On the worker, after each block: waits while held, reports progress; false to stop.
    bool blockWritten(std::uint64_t done, std::uint64_t total, int& lastPercent);

    QThread m_thread;
    QObject* m_worker = nullptr; // lives on m_thread, deleted with its end
    std::atomic<bool> m_cancel{false};
    bool m_running = false;

    QMutex m_holdMutex;
    QWaitCondition m_holdChanged;
    bool m_held = false;
    bool m_standingHeld = false;
};

} // namespace kq
