/*
 * Relays whole messages, one connection after another, so a slow exchange holds up the next. The
 * listening socket is ready before the thread starts, so address() can be handed out as soon as
 * the object exists. The test's thread sets a marker under the lock; serve() finds it in a
 * request, clears it and counts the dropped answer in an atomic that lost() reads. Destruction
 * stops and joins the thread before the listening socket is closed.
 */
#pragma once
// An HTTP hop between the gateway and the service that loses answers on demand: the request
// reaches the service, which acts on it, and the connection closes without the answer, as when
// the network fails after the service acted. Plain sockets on a thread of its own, since the
// gateway's call blocks the test's thread.
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class LossyProxy {
public:
    explicit LossyProxy(const QString& upstream)
        : m_upstream(upstream)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system pick a free one; getsockname() below reads
        // back which it was.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 8);
        socklen_t size = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_address = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));
        // Started last, in the body: the stop flag, the lock and the marker are declared after the
        // thread and must be initialised before serve() uses them.
        m_thread = std::thread([this] { serve(); });
    }
    ~LossyProxy()
    {
        // An idle thread sees the flag within about 50 ms. In the middle of an exchange, the join
        // waits until that exchange ends.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    LossyProxy(const LossyProxy&) = delete;
    LossyProxy& operator=(const LossyProxy&) = delete;

    QString address() const { return m_address; }
    // The next request whose body holds `marker` is answered by the service, and the answer lost.
    void loseAnswerTo(const std::string& marker)
    {
        std::lock_guard guard(m_lock);
        m_marker = marker;
    }
    int lost() const { return m_lost; }

private:
    // Appends to `bytes` until one message is complete. With the blank line found at byte 100 and
    // a Content-Length of 20, that is at 124 bytes. False means the peer closed, failed or stayed
    // silent too long.
    static bool readMessage(int fd, std::string& bytes)
    {
        // Head, then as many body bytes as Content-Length says.
        size_t end = std::string::npos;
        size_t length = 0;
        for (;;) {
            if (end == std::string::npos) {
                end = bytes.find("\r\n\r\n");
                if (end != std::string::npos) {
                    std::string head = bytes.substr(0, end);
                    // Header names may come in any case, so the search runs on a lowercase copy
                    // and the relayed bytes stay as they were.
                    for (char& c : head)
                        c = char(std::tolower(static_cast<unsigned char>(c)));
                    const size_t at = head.find("content-length:");
                    // 15 is the length of "content-length:", and stoul() skips the blank after it.
                    // Without the header the body counts as empty.
                    length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
                }
            }
            if (end != std::string::npos && bytes.size() >= end + 4 + length)
                return true;
            pollfd p {fd, POLLIN, 0};
            // The 20 seconds apply to each wait for more bytes, not to the whole message.
            if (::poll(&p, 1, 20000) <= 0)
                return false;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            bytes.append(buffer, size_t(n));
        }
    }

    static bool sendAll(int fd, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a signal that would end the test process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    int connectUpstream() const
    {
        const qsizetype colon = m_upstream.lastIndexOf(u':');
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_port = htons(quint16(m_upstream.mid(colon + 1).toUInt()));
        inet_pton(AF_INET, m_upstream.left(colon).toLatin1().constData(), &target.sin_addr);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void serve()
    {
        while (!m_stop) {
            pollfd p {m_listen, POLLIN, 0};
            // The short timeout is what lets the loop look at the stop flag while no client
            // connects.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // One exchange per connection: the client is told so and reconnects for the next.
            std::string request;
            if (readMessage(client, request)) {
                bool lose = false;
                {
                    std::lock_guard guard(m_lock);
                    if (!m_marker.empty() && request.find(m_marker) != std::string::npos) {
                        lose = true;
                        // Cleared at the first match, so a repeat of the same request gets its
                        // answer.
                        m_marker.clear();
                    }
                }
                const int upstream = connectUpstream();
                std::string answer;
                // The answer is read to its end even when it will be dropped, so the service has
                // finished by then. If a step here fails, the client also gets no answer, but
                // nothing is counted as lost.
                if (upstream >= 0 && sendAll(upstream, request) && readMessage(upstream, answer)) {
                    if (lose) {
                        // Counted before the client's connection closes, so a caller that has seen
                        // the failure already finds it in lost().
                        ++m_lost;
                    } else {
                        const size_t head = answer.find("\r\n");
                        // Goes right after the status line: in "HTTP/1.1 200 OK" the line end is
                        // at 15, so the header starts at 17. The body and its length are
                        // untouched.
                        answer.insert(head + 2, "Connection: close\r\n");
                        sendAll(client, answer);
                    }
                }
                if (upstream >= 0)
                    ::close(upstream);
            }
            ::close(client);
        }
    }

    QString m_upstream;
    QString m_address;
    int m_listen = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_lost {0};
    std::mutex m_lock;
    std::string m_marker;
};
