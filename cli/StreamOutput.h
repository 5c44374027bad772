#pragma once

#include <QIODevice>
#include <QString>

#include <functional>

namespace kq::cli {

/// Where a read's image goes when it is no regular file: standard output ("-"), a FIFO or a
/// device, written straight into. Every wait in it ends on Ctrl+C or SIGTERM (while an
/// InterruptGuard lives): opening a FIFO nobody reads yet, and writing into a full pipe.
class StreamOutput : public QIODevice
{
public:
    enum class Stop
    {
        None,
        Interrupted, ///< Ctrl+C or SIGTERM
        BrokenPipe,  ///< the reader went away (EPIPE)
        Failed,      ///< any other error: errorString() says what
    };

    StreamOutput() = default;
    ~StreamOutput() override;

    /// Standard output ("-") or a FIFO or device by its path. A FIFO without a reader is waited
    /// for; waiting is called once when that wait begins. False when it could not be opened:
    /// stop() says why.
    bool openPath(const QString& path, const std::function<void()>& waiting = {});
    void close() override;
    bool isSequential() const override { return true; }

    Stop stop() const { return m_stop; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool fail(Stop why, const QString& message);

    int m_fd = -1;
    bool m_owned = false;
    Stop m_stop = Stop::None;
};

} // namespace kq::cli
