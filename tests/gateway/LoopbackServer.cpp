/*
 * Plays an HTTP peer on the loopback interface for tests. The constructor opens a listening socket
 * and starts one thread, which takes connections one at a time: it reads a whole request, records
 * it, asks the responder for an answer and sends those bytes. The responder therefore runs on the
 * server thread, not on the test's. The recorded requests are shared between both threads under a
 * mutex, and a byte written to a pipe by the destructor ends the thread's waits.
 */
#include "LoopbackServer.h"

#include <QUrlQuery>
#include <QUrl>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The mutex guards the request list alone. The held descriptors belong to the server thread until
// it is joined, and the remaining fields are set before it starts.
struct LoopbackServer::State {
    Responder responder;
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    int port = 0;
    std::thread thread;
    mutable std::mutex lock;
    QList<LoopbackRequest> requests;
    std::vector<int> held;

    bool readRequest(int fd, LoopbackRequest& request);
    void run();
};

namespace {
// Gives false on a timeout, a poll error or a stop signal, even if data is waiting too. The stop
// byte is not read from the pipe, so later waits end as well. A hang-up counts as readable, so
// that recv() can report it.
bool waitReadable(int fd, int wakeFd, int timeoutMs)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return false;
    return (fds[0].revents & (POLLIN | POLLHUP)) && !(fds[1].revents & POLLIN);
}

// send() may accept part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return; otherwise SIGPIPE could end the test process.
void sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return; // the peer gave up (as it should for oversized replies)
        sent += n;
    }
}
} // namespace

bool LoopbackServer::State::readRequest(int fd, LoopbackRequest& request)
{
    QByteArray data;
    char buffer[65536];
    qsizetype headerEnd = -1;
    qsizetype contentLength = 0;
    // Looks at what has arrived before waiting for more, so a request that is already complete
    // does not block. The header is parsed once, when its blank line is found.
    for (;;) {
        if (headerEnd < 0) {
            headerEnd = data.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                const QList<QByteArray> lines = data.left(headerEnd).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.target = first.value(1);
                for (const QByteArray& line : lines.mid(1)) {
                    const qsizetype colon = line.indexOf(':');
                    const QByteArray name = line.left(colon).trimmed().toLower();
                    const QByteArray value = line.mid(colon + 1).trimmed();
                    if (name == "content-length")
                        contentLength = value.toLongLong();
                    else if (name == "content-type")
                        request.contentType = value;
                }
                // Steps over the blank line: a terminator found at offset 96 puts the body at 100,
                // and with a Content-Length of 20 the request is complete at 120 bytes.
                headerEnd += 4;
            }
        }
        if (headerEnd >= 0 && data.size() - headerEnd >= contentLength)
            break;
        // The ten seconds start anew with each chunk; they do not limit the request as a whole.
        if (!waitReadable(fd, wakeFds[0], 10000))
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, n);
    }
    request.body = data.mid(headerEnd, contentLength);
    const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
    bool ok = false;
    const int mode = query.queryItemValue(QStringLiteral("mode")).toInt(&ok);
    request.mode = ok ? mode : -1;
    return true;
}

void LoopbackServer::State::run()
{
    for (;;) {
        if (!waitReadable(listenFd, wakeFds[0], -1))
            return;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        LoopbackRequest request;
        if (!readRequest(fd, request)) {
            ::close(fd);
            continue;
        }
        {
            // Recorded before answering, so a client that has its reply can rely on the request
            // being listed. The lock is released before the responder runs.
            std::lock_guard guard(lock);
            requests.append(request);
        }
        const LoopbackAnswer answer = responder(request);
        if (answer.hang) {
            // Keeping the descriptor open gives the client silence instead of a closed connection;
            // the destructor closes it.
            held.push_back(fd);
            continue;
        }
        sendAll(fd, answer.raw);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

LoopbackServer::LoopbackServer(Responder responder)
    : m_state(std::make_unique<State>())
{
    m_state->responder = std::move(responder);
    if (::pipe(m_state->wakeFds) != 0)
        qFatal("pipe failed");
    m_state->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() then reads back for address().
    addr.sin_port = 0;
    if (::bind(m_state->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_state->listenFd, 16) != 0)
        qFatal("cannot listen on loopback");
    socklen_t length = sizeof addr;
    ::getsockname(m_state->listenFd, reinterpret_cast<sockaddr*>(&addr), &length);
    m_state->port = ntohs(addr.sin_port);
    // Started last, because run() uses the sockets and the responder at once. The plain pointer
    // stays valid, as the destructor joins the thread before the state is released.
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

LoopbackServer::~LoopbackServer()
{
    // Wake, join, then close: the thread polls these descriptors and adds to the held list until
    // it has ended.
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_state->wakeFds[1], &stop, 1);
    m_state->thread.join();
    for (int fd : m_state->held)
        ::close(fd);
    ::close(m_state->listenFd);
    ::close(m_state->wakeFds[0]);
    ::close(m_state->wakeFds[1]);
}

QString LoopbackServer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_state->port);
}

QList<LoopbackRequest> LoopbackServer::requests() const
{
    // Returns a copy made under the lock, so the caller can read it while the server goes on
    // recording.
    std::lock_guard guard(m_state->lock);
    return m_state->requests;
}

QByteArray LoopbackServer::http(const QByteArray& body, int status, const QByteArray& contentType)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    raw += "Content-Type: " + contentType + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n";
    raw += body;
    return raw;
}
