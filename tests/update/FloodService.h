#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class QEventLoop;
class QTcpSocket;
class QThread;

namespace kq::test {

/// An HTTP service on a loopback port and a thread of its own that answers with an endless body as
/// fast as the connection takes it, so that it keeps sending while the client's thread is busy.
/// Paths given a fixed answer get that instead.
class FloodService
{
public:
    FloodService();
    ~FloodService();

    /// http://127.0.0.1:<port><path>
    QUrl url(const QString& path) const;
    void setAnswer(const QString& path, const QByteArray& body);
    /// Requests answered with a flood so far.
    int floods() const { return m_floods; }
    /// Bytes the system has taken from the service's sockets so far.
    qint64 sent() const { return m_sent; }

private:
    void serve(QTcpSocket* socket, const QByteArray& head);

    std::unique_ptr<QThread> m_thread;
    QEventLoop* m_loop = nullptr;
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_floods{0};
    std::atomic<qint64> m_sent{0};
    mutable QMutex m_mutex;
    QHash<QString, QByteArray> m_answers;
};

} // namespace kq::test
