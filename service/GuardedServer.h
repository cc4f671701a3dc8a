#pragma once
// The HTTP server of the service: cpp-httplib's routing and response writing behind an accept
// loop of our own. cpp-httplib 0.11 reads each request on a pool thread with a timeout that
// restarts with every byte and reads chunked bodies without a size limit, so a few slow or huge
// senders hold every worker. Here one thread reads all connections without blocking, each under
// a total deadline and a size limit whatever the framing; only complete requests reach a worker.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ServerLimits {
    size_t maxHeaderBytes = 16 * 1024;
    size_t maxBodyBytes = 16 * 1024 * 1024;
    // From the first byte of a connection to the last byte of its request.
    std::chrono::milliseconds requestDeadline {20000};
    // Longest wait for the peer to take more of a reply.
    std::chrono::milliseconds writeStall {30000};
    // From the first byte of a reply to its last: a peer that takes a byte now and then cannot
    // hold a worker for longer than this.
    std::chrono::milliseconds replyDeadline {300000};
    // Bodies above this size are read and handled a few at a time (largeSlots).
    size_t largeBodyBytes = 256 * 1024;
    unsigned largeSlots = 2;
    size_t maxConnections = 512;
    unsigned workers = 0; // 0: sized from the machine
};

// A file answered to a GET: cpp-httplib 0.11's content providers write nothing for a server it
// did not listen for itself, so files are streamed here, a piece at a time under the reply's
// deadline.
struct StreamedFile {
    int status = 404;
    std::unique_ptr<std::istream> in; // at its start; status 200 only
    uint64_t size = 0;
    std::string contentType = "application/octet-stream";
    std::string extraHeaders;          // "Name: value\r\n" lines
    std::shared_ptr<void> hold;        // let go when the transfer ends, sent whole or not
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(const ServerLimits& limits = {});
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // Binds and listens; returns the port (port 0 takes any free one) or -1.
    int bindTo(const std::string& host, int port);
    // Reads and answers requests until stopServing(); the pool threads are joined before it returns.
    void serve();
    void stopServing();
    unsigned workerCount() const { return m_workerCount; }
    // GET and HEAD requests for paths under `prefix` are answered with what `open` gives for the
    // rest of the path (as sent, not decoded).
    void streamFilesUnder(const std::string& prefix, std::function<StreamedFile(const std::string& rest)> open);

    static unsigned workersForThisMachine();

private:
    struct Connection;
    struct Job;
    enum class Step { More, Complete, Failed };

    void acceptAll();
    Step readFrom(Connection& connection);
    Step feed(Connection& connection, const char* data, size_t size);
    Step takeHead(Connection& connection);
    Step feedChunked(Connection& connection, const char* data, size_t size);
    bool needsLargeSlot(const Connection& connection) const;
    void refuse(Connection& connection, int status);
    void dispatch(Connection& connection);
    void work();
    void wake();
    bool answerFile(int fd, const std::string& head, httplib::Stream& stream);

    ServerLimits m_limits;
    unsigned m_workerCount = 0;
    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::atomic<bool> m_stopping {false};
    std::atomic<unsigned> m_largeInUse {0};
    std::vector<std::unique_ptr<Connection>> m_connections;

    std::mutex m_jobsLock;
    std::condition_variable m_jobsReady;
    std::deque<std::unique_ptr<Job>> m_jobs;
    bool m_poolDone = false;
    std::vector<std::thread> m_pool;
    std::string m_filePrefix;
    std::function<StreamedFile(const std::string&)> m_openFile;
};
