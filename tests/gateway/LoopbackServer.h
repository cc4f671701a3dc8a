#pragma once
// A scripted HTTP peer on 127.0.0.1 for tests: answers each request with the raw bytes a
// responder returns (well-formed or not), or holds the connection open without answering.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

struct LoopbackRequest {
    QByteArray method;
    QByteArray target;
    int mode = -1; // the "mode" query value, -1 when absent
    QByteArray contentType;
    QByteArray body;
};

struct LoopbackAnswer {
    QByteArray raw;   // sent as it is, then the connection is closed
    bool hang = false; // send nothing and keep the connection open
};

class LoopbackServer {
public:
    using Responder = std::function<LoopbackAnswer(const LoopbackRequest&)>;
    explicit LoopbackServer(Responder responder);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    QString address() const; // "127.0.0.1:<port>"
    QList<LoopbackRequest> requests() const;

    // A complete "200 OK" (or other status) response carrying the body.
    static QByteArray http(const QByteArray& body, int status = 200,
        const QByteArray& contentType = QByteArrayLiteral("text/xml; charset=GBK"));

private:
    struct State;
    std::unique_ptr<State> m_state;
};
