/*
 * Serves scripted HTTP answers on the test's own thread. onConnection counts each socket as open
 * until it disconnects, and collects the request head. serve then records the target, looks up the
 * path without its query in m_routes (404 if absent) and writes the status line and headers. The
 * body is sent either all at once, optionally cut short and aborted, or through sendPieces, which
 * sends one piece and schedules the rest on a timer.
 */
#include "LocalUpdateService.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace kq::test {

LocalUpdateService::LocalUpdateService()
{
    // Port 0 lets the system choose a free port.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &LocalUpdateService::onConnection);
}

QUrl LocalUpdateService::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LocalUpdateService::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Decremented again when the socket disconnects, so openConnections shows the sockets
        // still open.
        ++m_open;
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --m_open;
            socket->deleteLater();
        });
        auto head = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
            if (head->endsWith("\r\n\r\n"))
                return;
            *head += socket->readAll();
            if (head->contains("\r\n\r\n"))
                serve(socket, head->left(head->indexOf("\r\n\r\n") + 4));
        });
    }
}

void LocalUpdateService::serve(QTcpSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    // value() gives an empty array when a word is missing, so a malformed request line yields an
    // empty target and a 404.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    const QString target = QString::fromLatin1(first.value(1));
    m_requests << target;
    m_lastHeaders = head;
    // Drops the query, so "/update?v=2" is routed as "/update", while requests keeps the full
    // target.
    const QString path =
        target.left(target.indexOf(QLatin1Char('?')) >= 0 ? target.indexOf(QLatin1Char('?')) : target.size());

    const auto found = m_routes.constFind(path);
    Route route;
    if (found == m_routes.constEnd()) {
        route.status = 404;
        route.body = "not found";
    } else {
        route = *found;
    }
    // The reason phrase is always the fixed "X"; only the number varies.
    QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n";
    if (route.sendLength) {
        // Lets a route announce a length other than what it sends; for example, a 10-byte body
        // announced as 100.
        const qint64 length = route.announcedLength >= 0 ? route.announcedLength : route.body.size();
        response += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    if (!route.location.isEmpty())
        response += "Location: " + route.location + "\r\n";
    response += "Content-Type: application/octet-stream\r\n\r\n";
    socket->write(response);

    QByteArray body = route.body;
    // A route with dropAfter sends only that many body bytes and then aborts the connection
    // instead of closing it in order.
    const bool drop = route.dropAfter >= 0;
    if (drop)
        body = body.left(route.dropAfter);
    // A pieceSize of zero or less sends the whole body in one write.
    if (route.pieceSize <= 0) {
        socket->write(body);
        socket->flush();
        if (drop)
            socket->abort();
        else
            socket->disconnectFromHost();
        return;
    }
    sendPieces(socket, body, route.pieceSize, route.pieceDelayMs, true);
}

void LocalUpdateService::sendPieces(QTcpSocket* socket, QByteArray rest, int pieceSize, int delayMs,
                                    bool close)
{
    // Writes one piece; the remainder goes to the next timer call, so the test's loop runs between
    // pieces.
    socket->write(rest.left(pieceSize));
    socket->flush();
    rest = rest.mid(pieceSize);
    if (rest.isEmpty()) {
        if (close)
            socket->disconnectFromHost();
        return;
    }
    // The QPointer becomes null once the socket is deleted after a disconnect, so a late timer
    // never touches a freed socket.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(delayMs, this, [this, guard, rest, pieceSize, delayMs, close] {
        // The client may have gone (a cancelled download).
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            sendPieces(guard, rest, pieceSize, delayMs, close);
    });
}

} // namespace kq::test
