#pragma once

#include "files/ImageFile.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

namespace kq {

class BufferModel;

/// Loads an image file into a BufferModel, or saves the model to a file, on a worker thread.
///
/// One job at a time. The task lives on the owner's thread, the thread of the model; it owns a
/// worker thread that reads or writes the file, so the owner stays free to paint and take input.
///
/// - load(path, setting) parses the file on the worker (into a sparse ImageBuffer, as
///   loadImageFile does), then places it into the model back on the owner's thread through
///   BufferModel::modify: one changed signal for the placed range (the whole buffer when the
///   setting fills). A bad file, a cancelled load, a model that became busy or changed size
///   meanwhile all leave every buffer byte as it was.
/// - save(path) marks the model busy, writes its bytes from the worker through a BufferAccess
///   with the atomic replace of saveImageFile, and clears busy when done. A failed or cancelled
///   save leaves an existing file as it was and no temporary file behind.
/// - progress(done, total) comes from the worker, at most about 256 times a job (each 1/256 of
///   the way), in file bytes for a load and buffer bytes for a save.
/// - finished(ok, error) comes on the owner's thread once for every job that started; error is
///   the reader's or writer's message (a bad line reads "name.hex:LINE: ...").
/// - cancel() asks the job to stop at the next block; finished(false, "...cancelled") follows,
///   unless a save had already replaced the file (then it reports success, which it is).
///
/// The model must outlive the task. Destroying the task cancels the job and waits for the worker;
/// no finished follows, and a save's busy mark is cleared.
///
///     ImageFileTask task(model);
///     connect(&task, &ImageFileTask::progress, bar, [](quint64 done, quint64 total) { ... });
///     connect(&task, &ImageFileTask::finished, window, [](bool ok, const QString& error) { ... });
///     task.load(path, setting);   // or task.save(path); task.cancel() from a Cancel button
class ImageFileTask : public QObject
{
    Q_OBJECT

public:
    explicit ImageFileTask(BufferModel& model, QObject* parent = nullptr);
    ~ImageFileTask() override;

    /// Starts loading path with setting into the model. False, starting nothing, while a job runs
    /// or the model is busy.
    bool load(const QString& path, const BufferSetting& setting);
    /// Starts saving the whole buffer to path (Intel HEX or S-records by the extension, anything else raw).
    /// False, starting nothing, while a job runs or the model is busy.
    bool save(const QString& path);
    /// Asks the running job to stop; does nothing when none runs.
    void cancel();

    bool isRunning() const { return m_running; }
    /// Whether the last finished job ended because of cancel().
    bool wasCancelled() const { return m_cancelled; }

signals:
    /// From the worker thread.
    void progress(quint64 done, quint64 total);
    /// On the owner's thread.
    void finished(bool ok, const QString& error);

private:
    void start(std::function<void()> job);
    FileProgress progressHook();
    void complete(bool ok, const QString& error);
    void refuse(const QString& error);

    BufferModel& m_model;
    QThread m_thread;
    QObject* m_worker = nullptr; // lives on m_thread, deleted with its end
    std::atomic<bool> m_cancel{false};
    bool m_running = false;
    bool m_saving = false;
    bool m_cancelled = false;
};

} // namespace kq
