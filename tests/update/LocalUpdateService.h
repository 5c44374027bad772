#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace kq::test {

/// A tiny HTTP/1.1 server on a loopback port that plays the update service and its file host:
/// each path has a scripted answer. It runs on the test's own event loop, so the client under test
/// and the server take turns; no outside network is used.
class LocalUpdateService : public QObject
{
    Q_OBJECT

public:
    struct Route
    {
        int status = 200;
        QByteArray body;
        /// false: no Content-Length; the end of the body is the end of the connection.
        bool sendLength = true;
        /// Content-Length to announce instead of the body's size (-1: the body's size).
        qint64 announcedLength = -1;
        /// Location header (a redirect when status is 3xx).
        QByteArray location;
        /// Bytes sent at once and the pause between pieces (0: all at once).
        int pieceSize = 0;
        int pieceDelayMs = 0;
        /// Drops the connection after this many body bytes (-1: never).
        qint64 dropAfter = -1;
    };

    LocalUpdateService();

    void setRoute(const QString& path, const Route& route) { m_routes.insert(path, route); }
    /// http://127.0.0.1:<port><path>
    QUrl url(const QString& path = QStringLiteral("/")) const;
    /// The request targets (path and query as sent) in the order they came.
    const QStringList& requests() const { return m_requests; }
    /// The header lines of the last request.
    const QByteArray& lastHeaders() const { return m_lastHeaders; }
    /// Connections still open.
    int openConnections() const { return m_open; }

private:
    void onConnection();
    void serve(QTcpSocket* socket, const QByteArray& head);
    void sendPieces(QTcpSocket* socket, QByteArray rest, int pieceSize, int delayMs, bool close);

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QStringList m_requests;
    QByteArray m_lastHeaders;
    int m_open = 0;
};

} // namespace kq::test
