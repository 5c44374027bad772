#include "files/ImageFileTask.h"

#include "buffer/BufferModel.h"
#include "buffer/DataBuffer.h"
#include "files/ImageBuffer.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcImageFileTask, "kq.files")

namespace kq {
namespace {

// Progress steps a job reports at most (plus its first call): enough for any progress bar.
constexpr std::uint64_t kProgressSteps = 256;

} // namespace

ImageFileTask::ImageFileTask(BufferModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    m_thread.setObjectName(QStringLiteral("kq image file"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    // The worker's context object goes with its thread, on that thread.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ImageFileTask::~ImageFileTask()
{
    // Ordered: the job stops at its next block, the worker's loop ends once the job has returned,
    // and only then do the members the job uses go away. A completion the job already posted is
    // discarded with this object.
    m_cancel = true;
    m_thread.quit();
    m_thread.wait();
    if (m_running && m_saving)
        m_model.setBusy(false);
}

bool ImageFileTask::load(const QString& path, const BufferSetting& setting)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "ImageFileTask", "jobs start on the owner's thread");
    if (m_running || m_model.isBusy())
        return false;
    const auto capacity = std::uint32_t(m_model.size());
    start([this, path, setting, capacity] {
        auto image = std::make_shared<ImageBuffer>();
        BufferSetting placement;
        QString error;
        const bool read = readImageFile(path, setting, capacity, *image, placement, &error, progressHook());
        QMetaObject::invokeMethod(
            this,
            [this, read, error, image, placement, capacity, name = QFileInfo(path).fileName()] {
                if (!read)
                    return complete(false, error); // the reader has logged why
                // A cancel that came after the last block still wins: nothing is placed yet.
                if (m_cancel) {
                    const QString cancelled = QStringLiteral("%1: reading was cancelled").arg(name);
                    qCInfo(lcImageFileTask).noquote() << cancelled;
                    return complete(false, cancelled);
                }
                if (m_model.size() != capacity)
                    return refuse(QStringLiteral("%1: the buffer changed size while the file was read; "
                                                 "nothing was loaded")
                                      .arg(name));
                BufferError placed;
                if (placement.fillEnabled) {
                    placed = m_model.modify(0, capacity, [&](std::uint8_t* first) {
                        placeImage(*image, placement, first, capacity);
                    });
                } else {
                    // Without the fill only the copied bytes change; placeImage's own arithmetic.
                    const std::uint64_t length = image->length();
                    const std::uint64_t count =
                        placement.fileOffset >= length || placement.bufferOffset >= capacity
                            ? 0
                            : std::min<std::uint64_t>(length - placement.fileOffset,
                                                      capacity - placement.bufferOffset);
                    placed = m_model.modify(placement.bufferOffset, count, [&](std::uint8_t* first) {
                        image->copyOut(placement.fileOffset, first, std::size_t(count));
                    });
                }
                if (placed != BufferError::None)
                    return refuse(QStringLiteral("%1: the buffer is %2; nothing was loaded")
                                      .arg(name, QLatin1String(bufferErrorName(placed))));
                complete(true, QString());
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool ImageFileTask::save(const QString& path)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "ImageFileTask", "jobs start on the owner's thread");
    if (m_running || m_model.isBusy())
        return false;
    // Busy before the worker starts: from here on no edit can change the bytes being written.
    m_model.setBusy(true);
    m_saving = true;
    DataBuffer& buffer = m_model.dataBuffer();
    start([this, path, &buffer] {
        QString error;
        bool saved;
        {
            BufferAccess access(buffer);
            saved = saveImageFile(path, access.data(), access.size(), &error, progressHook());
        }
        QMetaObject::invokeMethod(
            this, [this, saved, error] { complete(saved, error); }, Qt::QueuedConnection);
    });
    return true;
}

void ImageFileTask::cancel()
{
    if (m_running)
        m_cancel = true;
}

void ImageFileTask::start(std::function<void()> job)
{
    m_running = true;
    m_cancelled = false;
    m_cancel = false;
    QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

FileProgress ImageFileTask::progressHook()
{
    return [this, lastStep = ~std::uint64_t(0)](std::uint64_t done, std::uint64_t total) mutable {
        const std::uint64_t step = total == 0 ? kProgressSteps : done * kProgressSteps / total;
        if (step != lastStep) {
            lastStep = step;
            emit progress(done, total);
        }
        return !m_cancel.load(std::memory_order_relaxed);
    };
}

void ImageFileTask::complete(bool ok, const QString& error)
{
    // The state is settled before finished, so a slot may start the next job at once.
    m_running = false;
    m_cancelled = !ok && m_cancel;
    if (m_saving) {
        m_saving = false;
        m_model.setBusy(false);
    }
    emit finished(ok, error);
}

void ImageFileTask::refuse(const QString& error)
{
    qCWarning(lcImageFileTask).noquote() << error;
    complete(false, error);
}

} // namespace kq
