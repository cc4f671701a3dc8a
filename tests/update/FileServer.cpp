/*
 * Answers requests from the in-memory map, driven by socket signals, so the thread that owns it
 * must run an event loop. serve() collects a request until its header is complete, records the
 * path, answers and closes, which means one request per connection.
 */
#include "FileServer.h"

#include <QTcpSocket>

FileServer::FileServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool FileServer::listen()
{
    // Port 0 lets the system pick a free port, so base() is meaningful only after this call.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FileServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void FileServer::serve(QTcpSocket* socket)
{
    // A header may arrive in pieces; the part so far is kept on the socket itself.
    QByteArray request = socket->property("buffer").toByteArray() + socket->readAll();
    if (!request.contains("\r\n\r\n")) {
        socket->setProperty("buffer", request);
        return;
    }
    socket->setProperty("buffer", QByteArray());
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = QString::fromLatin1(QByteArray::fromPercentEncoding(words.value(1)));
    requested.append(path);
    if (!files.contains(path)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const QByteArray body = files.value(path);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n");
    // The header has already promised the full size, so the client can tell that half is missing.
    if (truncated.contains(path)) {
        socket->write(body.left(body.size() / 2));
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(body);
    socket->disconnectFromHost();
}
