/*
 * Runs a QTcpServer and its own QEventLoop on a thread of its own. The constructor waits on a
 * semaphore until the port and the loop are set, and the destructor queues quit() to that loop and
 * joins the thread. Each connection collects the request head until the blank line, and then serve
 * either writes the fixed answer stored by setAnswer (read under the mutex) or floods: it writes
 * 64 KiB pieces while less than 256 KiB is queued and refills after every bytesWritten. The flood
 * and byte counts are atomics, so the test's thread can read them.
 */
#include "FloodService.h"

#include <QEventLoop>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace kq::test {
namespace {

constexpr qint64 kPiece = 64 * 1024;
/// Kept queued in the socket beyond what the system took; more only wastes the service's memory.
constexpr qint64 kQueued = 256 * 1024;

} // namespace

FloodService::FloodService()
{
    // Released on the service thread only after m_port and m_loop are set, so url() and the
    // destructor never see them unset.
    QSemaphore ready;
    m_thread.reset(QThread::create([this, &ready] {
        QTcpServer server;
        // Port 0 lets the system choose a free port.
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                auto head = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    // Once the head is complete, later data is ignored, so serve runs once per
                    // connection.
                    if (head->contains("\r\n\r\n"))
                        return;
                    *head += socket->readAll();
                    if (head->contains("\r\n\r\n"))
                        serve(socket, *head);
                });
            }
        });
        QEventLoop loop;
        m_loop = &loop;
        ready.release();
        loop.exec();
    }));
    m_thread->start();
    ready.acquire();
}

FloodService::~FloodService()
{
    // The queued call makes quit() run on the service thread, where the loop lives; when exec
    // returns, the server on that thread's stack is destroyed, and wait joins the thread.
    QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    m_thread->wait();
}

QUrl FloodService::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port.load()).arg(path));
}

void FloodService::setAnswer(const QString& path, const QByteArray& body)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(path, body);
}

void FloodService::serve(QTcpSocket* socket, const QByteArray& head)
{
    // The target is the second word of the request line; for example, "GET /a HTTP/1.1" gives
    // "/a".
    const QString target = QString::fromLatin1(head.left(head.indexOf("\r\n")).split(' ').value(1));
    QByteArray fixed;
    bool isFixed = false;
    {
        QMutexLocker lock(&m_mutex);
        // Both are read under the lock. contains lets an empty fixed answer count as fixed.
        isFixed = m_answers.contains(target);
        fixed = m_answers.value(target);
    }
    if (isFixed) {
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(fixed.size()) + "\r\n\r\n" + fixed);
        socket->disconnectFromHost();
        return;
    }
    ++m_floods;
    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n\r\n");
    const QByteArray piece(kPiece, 'x');
    // Stops when the socket leaves the connected state or 256 KiB is queued, which is four 64 KiB
    // pieces from empty.
    auto pump = [socket, piece] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kQueued)
            socket->write(piece);
    };
    // Each bytesWritten adds to the sent total and refills the queue, which keeps the flood going
    // for as long as the client reads.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, pump](qint64 written) {
        m_sent += written;
        pump();
    });
    pump();
}

} // namespace kq::test
