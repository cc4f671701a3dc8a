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
    // Bodies above this size are read and handled a few at a time (largeSlots).
    size_t largeBodyBytes = 256 * 1024;
    unsigned largeSlots = 2;
    size_t maxConnections = 512;
    unsigned workers = 0; // 0: sized from the machine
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
};
