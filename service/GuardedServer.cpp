/*
 * Reads HTTP requests on one polling thread and hands only complete ones to a pool of workers, so
 * a slow sender holds a connection but no worker. serve() accepts, reads through readFrom() and
 * feed(), and passes a finished request on with dispatch(); refuse() answers or drops a bad or
 * late one. In work() a worker answers the job from a file or through httplib's process_request()
 * and closes the socket. Both sides share the job queue under m_jobsLock and the count of large
 * requests in m_largeInUse. bindTo() has to succeed before serve() can accept anything.
 */
#include "GuardedServer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kReadBytes = 64 * 1024;
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kMaxTrailerBytes = 8 * 1024;
// After a refusal the rest of the request is read and dropped for a moment, so the peer sees
// the status instead of a reset.
constexpr std::chrono::milliseconds kDrainTime {2000};

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
    }
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// On failure ip and port keep their values; bindTo() relies on that for its -1. The numeric flags
// avoid a DNS lookup, which would hold up the polling thread.
void peerOf(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
            NI_NUMERICHOST | NI_NUMERICSERV)
        == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// Reads the normalised request from memory, writes the reply to the socket.
class BufferedStream : public httplib::Stream {
public:
    // head and body are taken by reference and read() empties the body, so the job that owns them
    // has to outlive the stream. The socket is borrowed too: the stream never closes it.
    BufferedStream(int fd, std::string& head, std::string& body, const std::string& peer, int peerPort,
        std::chrono::milliseconds writeStall, std::chrono::milliseconds replyDeadline)
        : m_fd(fd)
        , m_head(head)
        , m_body(body)
        , m_peer(peer)
        , m_peerPort(peerPort)
        , m_stall(writeStall)
        , m_replyTime(replyDeadline)
    {
    }

    bool is_readable() const override { return m_offset < m_head.size() + m_body.size(); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override
    {
        size_t done = 0;
        // One call can cross from head to body: with a head of 100 bytes and a body of 50, reading
        // 120 takes 100 from the head and 20 from the body.
        while (done < size && m_offset < m_head.size() + m_body.size()) {
            const bool inHead = m_offset < m_head.size();
            const std::string& from = inHead ? m_head : m_body;
            const size_t at = inHead ? m_offset : m_offset - m_head.size();
            const size_t take = std::min(size - done, from.size() - at);
            std::memcpy(ptr + done, from.data() + at, take);
            done += take;
            m_offset += take;
        }
        if (!m_body.empty() && m_offset == m_head.size() + m_body.size()) {
            m_offset = m_head.size();
            std::string().swap(m_body); // the handler has its own copy now
        }
        return ssize_t(done);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        // The deadline runs from the reply's first byte and is not restarted by progress.
        if (!m_writing) {
            m_writing = true;
            m_deadline = Clock::now() + m_replyTime;
        }
        size_t sent = 0;
        while (sent < size) {
            if (Clock::now() >= m_deadline)
                return -1;
            // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that
            // would end the process by default.
            const ssize_t n = ::send(m_fd, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
                pollfd p {m_fd, POLLOUT, 0};
                // Waits for room no longer than the stall time or the rest of the deadline,
                // whichever is less. With 30 ms left and a stall time of 500 ms the poll gets 31;
                // the extra one makes up for the fraction the cast cut off.
                if (left.count() <= 0 || ::poll(&p, 1, int(std::min(left, m_stall).count()) + 1) <= 0)
                    return -1;
                continue;
            }
            return -1;
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_peer;
        port = m_peerPort;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            peerOf(address, length, ip, port);
    }

    socket_t socket() const override { return m_fd; }

private:
    int m_fd;
    std::string& m_head;
    std::string& m_body;
    const std::string& m_peer;
    int m_peerPort;
    std::chrono::milliseconds m_stall;
    std::chrono::milliseconds m_replyTime;
    bool m_writing = false;
    Clock::time_point m_deadline;
    size_t m_offset = 0;
};
} // namespace

// One socket while its request is being read; only the polling thread touches it. stage goes from
// Head to Fixed, Chunked or Done, and to Draining after a refusal that sends a status. An fd of -1
// means the socket was closed or handed to a job, and serve() then removes the entry.
struct GuardedServer::Connection {
    enum class Stage { Head, Fixed, Chunked, Done, Draining };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    int fd = -1;
    std::string peer;
    int peerPort = 0;
    Clock::time_point deadline;
    Stage stage = Stage::Head;
    std::string head;
    std::string body;
    size_t expected = 0;
    Chunk chunk = Chunk::Size;
    size_t chunkLeft = 0;
    std::string line;
    size_t trailerBytes = 0;
    int failure = 0; // status to answer with, 0 for none
    bool large = false;

    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct GuardedServer::Job {
    int fd = -1;
    std::string head;
    std::string body;
    std::string peer;
    int peerPort = 0;
    bool large = false;
};

GuardedServer::GuardedServer(const ServerLimits& limits)
    : m_limits(limits)
{
    m_workerCount = m_limits.workers ? m_limits.workers : workersForThisMachine();
    set_payload_max_length(m_limits.maxBodyBytes);
    // A reply's last segment goes out at once instead of waiting for the peer's delayed ACK.
    set_tcp_nodelay(true);
    int pipeFds[2];
    // Both ends are non-blocking: wake() must not hang on a full pipe, and serve() empties it by
    // reading until nothing is left.
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_wakeRead = pipeFds[0];
        m_wakeWrite = pipeFds[1];
    }
}

GuardedServer::~GuardedServer()
{
    m_connections.clear();
    for (int fd : {m_listenFd, m_wakeRead, m_wakeWrite}) {
        if (fd >= 0)
            ::close(fd);
    }
}

unsigned GuardedServer::workersForThisMachine()
{
    // hardware_concurrency() may return 0. One core gives 2, raised to 4; 8 cores give 16; 24 give
    // 48, cut to 32.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores * 2, 4u, 32u);
}

// Returns the port in use, or -1. The first address found that can be bound and listened on is
// taken, and an empty host stands for the wildcard address. With port 0 the system chooses, which
// is why the number is read back from the socket.
int GuardedServer::bindTo(const std::string& host, int port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(port);
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    int bindError = 0;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, 512) != 0) {
            bindError = errno;
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0 || m_wakeRead < 0) {
        // The caller tells the person why (an address in use above all).
        errno = bindError;
        return -1;
    }
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    std::string ip;
    int bound = -1;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        peerOf(address, length, ip, bound);
    m_listenFd = fd;
    return bound;
}

void GuardedServer::wake()
{
    // A full pipe makes the write fail, but then the bytes already in it wake the poll.
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &byte, 1);
}

void GuardedServer::stopServing()
{
    // Flag first, then the byte: the other way round the loop could wake, find the flag unset and
    // sleep again.
    m_stopping = true;
    wake();
}

void GuardedServer::acceptAll()
{
    // Sockets already handed to a worker are no longer in m_connections and do not count here. The
    // listening socket is non-blocking, so the loop also ends when no connection is waiting.
    while (m_connections.size() < m_limits.maxConnections) {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->deadline = Clock::now() + m_limits.requestDeadline;
        peerOf(address, length, connection->peer, connection->peerPort);
        m_connections.push_back(std::move(connection));
    }
}

// A Fixed body is judged by its announced length. A chunked one announces none, so it needs a slot
// once what has arrived reaches the limit.
bool GuardedServer::needsLargeSlot(const Connection& c) const
{
    if (c.stage == Connection::Stage::Fixed)
        return c.expected > m_limits.largeBodyBytes;
    if (c.stage == Connection::Stage::Chunked)
        return c.body.size() >= m_limits.largeBodyBytes;
    return false;
}

GuardedServer::Step GuardedServer::readFrom(Connection& c)
{
    if (!c.large && needsLargeSlot(c)) {
        // Only the polling thread raises the count and workers only lower it, so the test and the
        // increment together cannot overshoot the limit.
        if (m_largeInUse.load() >= m_limits.largeSlots)
            return Step::More; // waits for a slot; its deadline keeps running
        ++m_largeInUse;
        c.large = true;
    }
    static thread_local std::vector<char> buffer(kReadBytes);
    size_t want = buffer.size();
    // Asks for no more than the body still lacks. The difference is above 0 here, because a full
    // body leaves this stage; asking for 0 bytes would return 0 and look like a peer that left.
    if (c.stage == Connection::Stage::Fixed)
        want = std::min(want, c.expected - c.body.size());
    const ssize_t n = ::recv(c.fd, buffer.data(), want, 0);
    if (n == 0)
        return Step::Failed; // the peer left
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Step::More : Step::Failed;
    if (c.stage == Connection::Stage::Draining)
        return Step::More;
    return feed(c, buffer.data(), size_t(n));
}

GuardedServer::Step GuardedServer::feed(Connection& c, const char* data, size_t size)
{
    using Stage = Connection::Stage;
    if (c.stage == Stage::Head) {
        const size_t before = c.head.size();
        c.head.append(data, size);
        // Every request line starts with a method in capitals; a TLS hello or binary noise does not.
        if (!std::isupper(static_cast<unsigned char>(c.head.front()))) {
            c.failure = 400;
            return Step::Failed;
        }
        // The blank line may be split between two reads, so the search goes back 3 bytes: if 50
        // bytes came before, it starts at 47.
        const size_t end = c.head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        if (end == std::string::npos || end + 4 > m_limits.maxHeaderBytes) {
            if (c.head.size() <= m_limits.maxHeaderBytes)
                return Step::More;
            c.failure = 431;
            return Step::Failed;
        }
        const std::string rest = c.head.substr(end + 4);
        c.head.resize(end + 2); // the last header line keeps its line end
        if (takeHead(c) == Step::Failed)
            return Step::Failed;
        if (c.stage == Stage::Done)
            return Step::Complete;
        // Bytes after the head already belong to the body. takeHead() has left the Head stage, so
        // this call goes only one level deep.
        return rest.empty() ? Step::More : feed(c, rest.data(), rest.size());
    }
    if (c.stage == Stage::Fixed) {
        c.body.append(data, std::min(size, c.expected - c.body.size()));
        if (c.body.size() < c.expected)
            return Step::More;
        c.stage = Stage::Done;
        return Step::Complete;
    }
    if (c.stage == Stage::Chunked)
        return feedChunked(c, data, size);
    return Step::More;
}

// Checks the header block and keeps it without the framing headers: the body is handed on
// whole, with a Content-Length of its own.
GuardedServer::Step GuardedServer::takeHead(Connection& c)
{
    std::string kept;
    bool chunked = false;
    bool expectContinue = false;
    bool haveLength = false;
    unsigned long long length = 0;
    size_t from = 0;
    bool first = true;
    // feed() cut the block after its last line end, so find() succeeds on every round.
    while (from < c.head.size()) {
        const size_t end = c.head.find("\r\n", from);
        const std::string line = c.head.substr(from, end - from);
        from = end + 2;
        if (first) {
            first = false;
            if (std::count(line.begin(), line.end(), ' ') != 2) {
                c.failure = 400;
                return Step::Failed;
            }
            kept += line + "\r\n";
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            c.failure = 400;
            return Step::Failed;
        }
        const std::string name = lower(line.substr(0, colon));
        if (name.find_first_of(" \t") != std::string::npos) {
            c.failure = 400; // a folded line or a spaced name would be read differently further on
            return Step::Failed;
        }
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "content-length") {
            // At most 19 digits: 9999999999999999999 still fits in 64 bits, so stoull cannot
            // throw.
            if (value.empty() || value.size() > 19 || !std::all_of(value.begin(), value.end(), ::isdigit)) {
                c.failure = 400;
                return Step::Failed;
            }
            const unsigned long long parsed = std::stoull(value);
            if (haveLength && parsed != length) {
                c.failure = 400;
                return Step::Failed;
            }
            haveLength = true;
            length = parsed;
        } else if (name == "transfer-encoding") {
            if (lower(value) != "chunked") {
                c.failure = 501;
                return Step::Failed;
            }
            chunked = true;
        } else if (name == "expect") {
            expectContinue = lower(value) == "100-continue";
        } else {
            kept += line + "\r\n";
        }
    }
    if (chunked && haveLength) {
        c.failure = 400; // two framings: refused rather than guessed
        return Step::Failed;
    }
    c.head = std::move(kept);
    if (chunked) {
        c.stage = Connection::Stage::Chunked;
    } else if (haveLength && length > 0) {
        if (length > m_limits.maxBodyBytes) {
            c.failure = 413;
            return Step::Failed;
        }
        c.expected = size_t(length);
        c.stage = Connection::Stage::Fixed;
    } else {
        c.stage = Connection::Stage::Done;
    }
    // The peer may hold its body back until it sees this line. It is sent only after the length
    // has passed its check, so a body refused with 413 is never invited.
    if (expectContinue && c.stage != Connection::Stage::Done) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] const ssize_t ignored = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
    }
    return Step::More;
}

// A state machine over bytes that may be cut anywhere: an unfinished line waits in c.line and the
// rest of a chunk in chunkLeft for the next call. The line "5", five bytes, a line end, the line
// "0" and an empty line give a body of 5 bytes.
GuardedServer::Step GuardedServer::feedChunked(Connection& c, const char* data, size_t size)
{
    using Chunk = Connection::Chunk;
    while (size > 0) {
        if (c.chunk == Chunk::Data) {
            const size_t take = std::min(size, c.chunkLeft);
            c.body.append(data, take);
            data += take;
            size -= take;
            c.chunkLeft -= take;
            if (c.chunkLeft == 0)
                c.chunk = Chunk::DataEnd;
            continue;
        }
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
        const size_t take = newline ? size_t(newline - data) + 1 : size;
        c.line.append(data, take);
        data += take;
        size -= take;
        if (c.chunk == Chunk::Trailer)
            c.trailerBytes += take;
        if (c.line.size() > kMaxChunkLine || c.trailerBytes > kMaxTrailerBytes) {
            c.failure = 400;
            return Step::Failed;
        }
        if (!newline)
            return Step::More;
        std::string text = c.line.substr(0, c.line.size() - 1);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        c.line.clear();
        if (c.chunk == Chunk::Size) {
            // Extensions after ';' are cut, so "1A;x=y" is a chunk of 26 bytes. Fifteen hex digits
            // are 60 bits, which keeps the number within range.
            const std::string digits = trimmed(text.substr(0, text.find(';')));
            if (digits.empty() || digits.size() > 15 || !std::all_of(digits.begin(), digits.end(), ::isxdigit)) {
                c.failure = 400;
                return Step::Failed;
            }
            const size_t chunkSize = size_t(std::stoull(digits, nullptr, 16));
            // Subtracting avoids the overflow that adding a huge chunk size to the body size could
            // cause. The difference never drops below 0, since each earlier chunk passed this same
            // test.
            if (chunkSize > m_limits.maxBodyBytes - c.body.size()) {
                c.failure = 413; // counted as it arrives, not after the whole body was read
                return Step::Failed;
            }
            c.chunkLeft = chunkSize;
            c.chunk = chunkSize == 0 ? Chunk::Trailer : Chunk::Data;
        } else if (c.chunk == Chunk::DataEnd) {
            if (!text.empty()) {
                c.failure = 400;
                return Step::Failed;
            }
            c.chunk = Chunk::Size;
        } else if (text.empty()) {
            c.stage = Connection::Stage::Done;
            return Step::Complete;
        }
    }
    return Step::More;
}

// Status 0 closes without a word and leaves fd at -1. Any other status is sent in one try, as the
// polling thread must not wait for a single peer; the sending side is then shut and the connection
// drains until its new deadline. A large slot is given back in both cases, because the body is
// thrown away.
void GuardedServer::refuse(Connection& c, int status)
{
    if (c.large) {
        --m_largeInUse;
        c.large = false;
    }
    if (status == 0 || c.fd < 0) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
        return;
    }
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason(status)
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] const ssize_t ignored = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(c.fd, SHUT_WR);
    std::string().swap(c.head);
    std::string().swap(c.body);
    c.stage = Connection::Stage::Draining;
    c.deadline = Clock::now() + kDrainTime;
}

void GuardedServer::dispatch(Connection& c)
{
    auto job = std::make_unique<Job>();
    job->fd = c.fd;
    // takeHead() removed the framing headers and the block lacks its closing blank line; both are
    // supplied here. A chunked body of 26 bytes goes on as "Content-Length: 26".
    job->head = std::move(c.head) + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n";
    job->body = std::move(c.body);
    job->peer = c.peer;
    job->peerPort = c.peerPort;
    job->large = c.large;
    // The socket and the slot now belong to the job. An fd left set here would be closed by the
    // Connection's destructor while the worker is using it.
    c.fd = -1;
    c.large = false;
    {
        std::lock_guard guard(m_jobsLock);
        m_jobs.push_back(std::move(job));
    }
    m_jobsReady.notify_one();
}

void GuardedServer::work()
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_jobsLock);
            m_jobsReady.wait(lock, [&] { return !m_jobs.empty() || m_poolDone; });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        {
            BufferedStream stream(job->fd, job->head, job->body, job->peer, job->peerPort, m_limits.writeStall,
                m_limits.replyDeadline);
            // answerFile() looks at the head text and does not read from the stream, so after a
            // false process_request() still finds the whole request there.
            if (!answerFile(job->fd, job->head, stream)) {
                bool closed = false;
                process_request(stream, true, closed, nullptr);
            }
        }
        ::shutdown(job->fd, SHUT_WR);
        ::close(job->fd);
        const bool large = job->large;
        job.reset(); // the request's memory goes before its slot does
        if (large) {
            // Connections waiting for a slot are not polled for input, so nothing on their sockets
            // would tell the polling thread that one is free.
            --m_largeInUse;
            wake();
        }
    }
}

// Holds one prefix: a second call replaces the first. It belongs before serve(), since the workers
// read both fields without a lock.
void GuardedServer::streamFilesUnder(const std::string& prefix, std::function<StreamedFile(const std::string& rest)> open)
{
    m_filePrefix = prefix;
    m_openFile = std::move(open);
}

// Answers a GET or HEAD under the file prefix; false for every other request.
bool GuardedServer::answerFile(int, const std::string& head, httplib::Stream& stream)
{
    if (!m_openFile)
        return false;
    const size_t firstSpace = head.find(' ');
    const size_t secondSpace = firstSpace == std::string::npos ? std::string::npos : head.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos)
        return false;
    const std::string method = head.substr(0, firstSpace);
    std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    if ((method != "GET" && method != "HEAD") || target.compare(0, m_filePrefix.size(), m_filePrefix) != 0)
        return false;
    target = target.substr(m_filePrefix.size());
    // Without a '?' find() returns npos and the target stays whole. Percent escapes are handed on
    // undecoded.
    target = target.substr(0, target.find('?'));
    // This object lives until the return, so whatever its hold member keeps is released only after
    // the last piece was written.
    StreamedFile file = m_openFile(target);
    const bool sending = file.status == 200 && file.in && method == "GET";
    std::string answer = "HTTP/1.1 " + std::to_string(file.status) + " " + reason(file.status)
        + "\r\nContent-Length: " + std::to_string(file.status == 200 ? file.size : 0) + "\r\n";
    if (file.status == 200)
        answer += "Content-Type: " + file.contentType + "\r\n";
    answer += file.extraHeaders + "Connection: close\r\n\r\n";
    if (stream.write(answer.data(), answer.size()) < 0 || !sending)
        return true;
    // A piece at a time as the peer takes it: memory stays one piece per transfer.
    std::vector<char> piece(kReadBytes);
    uint64_t left = file.size;
    while (left > 0) {
        file.in->read(piece.data(), std::streamsize(std::min<uint64_t>(left, piece.size())));
        const std::streamsize got = file.in->gcount();
        if (got <= 0 || stream.write(piece.data(), size_t(got)) < 0)
            break; // the file shrank meanwhile, or the peer is gone or past its deadline
        left -= uint64_t(got);
    }
    return true;
}

void GuardedServer::serve()
{
    {
        std::lock_guard guard(m_jobsLock);
        m_poolDone = false;
    }
    for (unsigned i = 0; i < m_workerCount; ++i)
        m_pool.emplace_back([this] { work(); });

    std::vector<pollfd> polled;
    while (!m_stopping && m_listenFd >= 0) {
        const Clock::time_point now = Clock::now();
        polled.clear();
        // Fixed places: 0 is the wake pipe, 1 the listening socket, and connection i sits at i +
        // 2.
        polled.push_back({m_wakeRead, POLLIN, 0});
        const bool accepting = m_connections.size() < m_limits.maxConnections;
        polled.push_back({m_listenFd, short(accepting ? POLLIN : 0), 0});
        auto wait = std::chrono::milliseconds(1000);
        for (const auto& c : m_connections) {
            // A connection waiting for a slot is not read, so TCP holds its sender back; poll
            // still reports a hang-up for it.
            const bool paused = !c->large && needsLargeSlot(*c) && m_largeInUse.load() >= m_limits.largeSlots;
            polled.push_back({c->fd, short(paused ? 0 : POLLIN), 0});
            // Wakes for the nearest deadline, or after a second at the latest. The cast cuts
            // fractions, so 1 ms is added to avoid waking just before it.
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now) + std::chrono::milliseconds(1));
        }
        const int ready = ::poll(polled.data(), polled.size(), int(std::max<long long>(0, wait.count())));
        if (ready < 0 && errno != EINTR)
            break;
        if (polled[0].revents) {
            char drain[64];
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        const size_t known = polled.size() - 2;
        // Entries are neither added nor removed in this loop, as the indexes have to match polled;
        // finished ones are marked by fd -1 and erased below.
        for (size_t i = 0; i < known; ++i) {
            Connection& c = *m_connections[i];
            const short events = polled[i + 2].revents;
            if (!(events & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (polled[i + 2].events == 0) {
                refuse(c, 0); // waiting for a slot and the peer is gone
                continue;
            }
            // The stage from before the read decides: a peer that leaves while draining was
            // already sent its status and is just closed.
            const Connection::Stage before = c.stage;
            const Step step = readFrom(c);
            if (step == Step::Complete)
                dispatch(c);
            else if (step == Step::Failed)
                refuse(c, before == Connection::Stage::Draining ? 0 : c.failure);
        }
        const Clock::time_point after = Clock::now();
        for (auto& c : m_connections) {
            // A connection that sent nothing, or is already draining, is closed without a status;
            // others get 408.
            if (c->fd >= 0 && after >= c->deadline)
                refuse(*c, c->stage == Connection::Stage::Draining || (c->stage == Connection::Stage::Head && c->head.empty()) ? 0 : 408);
        }
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(), [](const auto& c) { return c->fd < 0; }),
            m_connections.end());
        if (accepting && (polled[1].revents & POLLIN))
            acceptAll();
    }

    // Unfinished requests are dropped, but jobs already queued are still answered, as a worker
    // ends only when the queue is empty. The flag is set under the lock so that a worker about to
    // wait cannot miss it.
    m_connections.clear();
    {
        std::lock_guard guard(m_jobsLock);
        m_poolDone = true;
    }
    m_jobsReady.notify_all();
    for (std::thread& thread : m_pool)
        thread.join();
    m_pool.clear();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
}
