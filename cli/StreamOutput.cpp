#include "cli/StreamOutput.h"

#include "cli/Interrupts.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kq::cli {
namespace {

/// How often the open of a FIFO without a reader is tried again. A FIFO gives no sign when a
/// reader comes, so this is a poll; a signal ends the pause between two tries at once.
constexpr int kReaderPollMs = 50;

} // namespace

StreamOutput::~StreamOutput()
{
    close();
}

bool StreamOutput::fail(Stop why, const QString& message)
{
    m_stop = why;
    setErrorString(message);
    return false;
}

bool StreamOutput::openPath(const QString& path, const std::function<void()>& waiting)
{
    m_stop = Stop::None;
    if (path == QLatin1String("-")) {
        m_fd = STDOUT_FILENO;
        m_owned = false;
    } else {
        // O_NONBLOCK: a FIFO without a reader refuses the open (ENXIO) instead of blocking in it,
        // where no signal could end the wait.
        const QByteArray name = QFile::encodeName(path);
        bool toldWaiting = false;
        for (;;) {
            m_fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (m_fd >= 0)
                break;
            if (errno != ENXIO)
                return fail(Stop::Failed, QString::fromLocal8Bit(std::strerror(errno)));
            if (!toldWaiting && waiting) {
                waiting();
                toldWaiting = true;
            }
            if (InterruptGuard::waitFor(-1, 0, kReaderPollMs) == InterruptGuard::Wait::Interrupted)
                return fail(Stop::Interrupted, QStringLiteral("interrupted"));
        }
        m_owned = true;
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void StreamOutput::close()
{
    if (m_fd >= 0 && m_owned)
        ::close(m_fd);
    m_fd = -1;
    if (isOpen())
        QIODevice::close();
}

qint64 StreamOutput::writeData(const char* data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        // Ready for writing means room for PIPE_BUF bytes in a pipe: a write of no more than that
        // does not block even on standard output, whose blocking mode is shared with others.
        const InterruptGuard::Wait wait = InterruptGuard::waitFor(m_fd, POLLOUT, -1);
        if (wait == InterruptGuard::Wait::Interrupted) {
            fail(Stop::Interrupted, QStringLiteral("interrupted"));
            return -1;
        }
        if (wait != InterruptGuard::Wait::Ready)
            break;
        const ssize_t n = ::write(m_fd, data + done, std::size_t(std::min<qint64>(length - done, PIPE_BUF)));
        if (n >= 0)
            done += n;
        else if (errno != EINTR && errno != EAGAIN)
            break;
    }
    if (done == length)
        return done;
    fail(errno == EPIPE ? Stop::BrokenPipe : Stop::Failed, QString::fromLocal8Bit(std::strerror(errno)));
    return -1;
}

} // namespace kq::cli
