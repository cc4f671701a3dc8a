#pragma once
// Plain-socket HTTP for tests that must send what no well-behaved client sends: chunked bodies,
// a byte at a time, a TLS hello on the plain port.
#include <QString>
#include <string>

namespace rawhttp {

struct Answer {
    int status = 0;     // 0: no status line arrived
    std::string head;
    std::string body;
    bool ended = false; // the service closed the connection
};

// A connected blocking socket to "host:port", or -1; from the loopback address `source` when
// given (a test that plays several senders).
int connectTo(const QString& address, const char* source = nullptr);
bool sendAll(int fd, const std::string& bytes);
// Reads until the service closes or `timeoutMs` passes.
Answer readAnswer(int fd, int timeoutMs);
// One request on a new connection.
Answer exchange(const QString& address, const std::string& request, int timeoutMs = 20000, const char* source = nullptr);

// A relay request with a Content-Length.
std::string relayRequest(int mode, const std::string& body);
// The RESULT_FLAG of a reply body, or "<none>".
std::string resultFlag(const std::string& body);

} // namespace rawhttp
