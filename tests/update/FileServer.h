#pragma once
// A small HTTP/1.1 file server on a loopback port for the update tests: serves files from
// memory, can cut a file's transfer short, and records every path asked for.
#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTcpServer>

class FileServer : public QObject {
    Q_OBJECT
public:
    FileServer();
    bool listen();
    QString base() const; // "http://127.0.0.1:<port>"

    QMap<QString, QByteArray> files; // path -> body
    QSet<QString> truncated;         // paths sent with half their body, then the connection drops
    QStringList requested;

private:
    void serve(QTcpSocket* socket);
    QTcpServer m_server;
};
