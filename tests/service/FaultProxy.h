#pragma once
// A proxy in front of the real reference service that lets a request through and then loses its
// reply, or kills a process right after the service acted: the faults a real network and a real
// user bring. Rules name a gateway mode (the "mode" of "/relay?mode=N") or a marker in the
// request; a request the rules leave alone gets the service's reply unchanged.
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

class FaultProxy {
public:
    // Listens on a free loopback port; forwards to the target once it is set.
    FaultProxy();
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool listening() const { return m_listener >= 0; }
    // The service's "127.0.0.1:port" (known only once it runs, and it must know the proxy's).
    void setTarget(const QString& target);
    QString address() const; // "127.0.0.1:<port>"

    // The reply of the n-th request of `mode` from now on (1 = the next) is lost after the
    // service handled the request.
    void dropReply(int mode, int nth = 1);
    // After the service handled the n-th request of `mode` from now on, `pid()` is killed with
    // SIGKILL and the reply is lost.
    void killAfter(int mode, int nth, std::function<qint64()> pid);
    // The reply of the next request whose body holds `marker` (bytes as sent) is lost.
    void dropReplyTo(const std::string& marker);
    // Each reply of the given modes is lost with chance `chance` (a seeded generator).
    void dropRandomly(const std::vector<int>& modes, double chance, unsigned seed);
    // Forgets every rule and count.
    void clear();
    // Requests of `mode` the service handled, and replies lost, since the last clear().
    int handled(int mode) const;
    int dropped() const;

private:
    void serve();
    void handle(int client);
    // What to do with the reply to the request just handled.
    enum class Fate { Deliver, Drop, Kill };
    Fate fateOf(int mode, const std::string& request, std::function<qint64()>* victim);

    std::string m_host;
    quint16 m_targetPort = 0;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;

    mutable std::mutex m_lock;
    std::map<int, int> m_handled;            // mode -> requests handled since clear()
    std::map<int, std::vector<int>> m_drops; // mode -> request numbers whose reply is lost
    struct Kill {
        int mode;
        int nth;
        std::function<qint64()> pid;
    };
    std::vector<Kill> m_kills;
    std::vector<std::string> m_markers;
    std::vector<int> m_randomModes;
    double m_chance = 0;
    std::mt19937 m_random;
    int m_dropped = 0;
};
