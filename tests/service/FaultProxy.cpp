/*
 * Accepts loopback connections on one background thread and gives each to a worker thread, which
 * carries a single HTTP request to the target and the reply back. The worker reads the whole reply
 * before it asks the rules for a fate, so a reply is lost only after the service has answered.
 * Rules, counts and the target are shared by the test's thread and the workers under one mutex,
 * which is released during network transfers. Destruction waits for the accepting thread, which in
 * turn waits for its workers.
 */
#include "FaultProxy.h"

#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
// Limits one buffered message. The check follows each append, so the buffer can pass the limit by
// at most one 64 KiB read before the message is given up.
constexpr size_t kMaxMessage = 64 * 1024 * 1024;

// The limit applies to each blocking call, not to a whole message: a peer that keeps sending a
// little at a time never reaches it. When it expires the call fails with an errno other than
// EINTR, so the read and write loops end.
void setTimeout(int socket, int seconds)
{
    timeval limit {seconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool writeAll(int socket, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return. Without it SIGPIPE
        // would by default end the whole test program.
        const ssize_t n = ::send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Header names may come in any letter case. The length stays the same, so offsets found in the
// lowered copy fit the original text too.
std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One HTTP message (headers and a Content-Length body, or everything up to the close when it has
// none and `toClose`). Empty when the peer closed or broke off.
std::string readMessage(int socket, bool toClose)
{
    std::string data;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    long long length = -1;
    while (true) {
        // The search covers all data so far until it succeeds, so a blank line split between two
        // reads is still found.
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const std::string headers = lower(data.substr(0, headerEnd));
                // The leading line break makes the name match only at the start of a header line.
                // The number begins 17 characters on: 2 for the line break and 15 for
                // "content-length:"; atoll skips the space before it.
                const size_t at = headers.find("\r\ncontent-length:");
                if (at != std::string::npos)
                    length = std::atoll(headers.c_str() + at + 17);
            }
        }
        if (headerEnd != std::string::npos) {
            // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and length 20 the message
            // is complete at 124 bytes, and anything after that is cut off.
            if (length >= 0 && data.size() >= headerEnd + 4 + size_t(length))
                return data.substr(0, headerEnd + 4 + size_t(length));
            // A request without a length is taken to end with its headers. Its sender now waits
            // for the reply, so reading on would only block until the timeout.
            if (length < 0 && !toClose)
                return data;
        }
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Without a length only the end of the stream marks the end of the body, so what arrived
        // counts as the message. With a length, ending here means the body is short, and the
        // result is empty.
        if (n <= 0)
            return toClose && headerEnd != std::string::npos && length < 0 ? data : std::string();
        data.append(buffer, size_t(n));
        if (data.size() > kMaxMessage)
            return {};
    }
}

// Only the first line counts, so "mode=" inside a body is ignored. "POST /relay?mode=7 HTTP/1.1"
// gives 7, as atoi stops at the space; a request without a mode is counted under -1.
int modeOf(const std::string& request)
{
    const size_t line = request.find("\r\n");
    const size_t at = request.find("mode=");
    if (at == std::string::npos || at > line)
        return -1;
    return std::atoi(request.c_str() + at + 5);
}
} // namespace

FaultProxy::FaultProxy()
    : m_random(1)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    // Started in the constructor's body, when all members exist: the lock and the rules are
    // declared after m_thread, and the workers use them.
    m_thread = std::thread([this] { serve(); });
}

FaultProxy::~FaultProxy()
{
    // The flag must be set before the join, or serve() would never return. The listener is closed
    // after it, so the thread never polls a closed descriptor.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void FaultProxy::setTarget(const QString& target)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const QStringList parts = target.split(u':');
    m_host = parts.value(0).toStdString();
    m_targetPort = quint16(parts.value(1).toUInt());
}

QString FaultProxy::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void FaultProxy::dropReply(int mode, int nth)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Turns the relative count into an absolute request number: with 3 requests of the mode
    // handled, nth = 2 stores 5. An nth below 1 names a number already passed and never matches.
    m_drops[mode].push_back(m_handled[mode] + nth);
}

void FaultProxy::killAfter(int mode, int nth, std::function<qint64()> pid)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The function is only stored here; a worker thread calls it later, so what it captures must
    // live until then.
    m_kills.push_back({mode, m_handled[mode] + nth, std::move(pid)});
}

void FaultProxy::dropReplyTo(const std::string& marker)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_markers.push_back(marker);
}

void FaultProxy::dropRandomly(const std::vector<int>& modes, double chance, unsigned seed)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces the earlier random rule instead of adding to it, and restarts the generator's
    // sequence from the seed.
    m_randomModes = modes;
    m_chance = chance;
    m_random.seed(seed);
}

void FaultProxy::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Numbering starts again at 1, which is why the rules holding absolute numbers must go along
    // with the counts. The target stays set.
    m_handled.clear();
    m_drops.clear();
    m_kills.clear();
    m_markers.clear();
    m_randomModes.clear();
    m_chance = 0;
    m_dropped = 0;
}

int FaultProxy::handled(int mode) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_handled.find(mode);
    return it == m_handled.end() ? 0 : it->second;
}

int FaultProxy::dropped() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dropped;
}

// Rules are tried in the order marker, kill, numbered drop, random, and the first match decides.
// The first three are used up by their match. A kill or drop whose number falls on a request that
// an earlier rule took will not match later, because that number has passed.
FaultProxy::Fate FaultProxy::fateOf(int mode, const std::string& request, std::function<qint64()>* victim)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Counting under the lock gives overlapping requests different numbers. They follow the order
    // in which replies were received, which can differ from the order in which requests came in.
    const int number = ++m_handled[mode];
    for (auto it = m_markers.begin(); it != m_markers.end(); ++it) {
        if (request.find(*it) != std::string::npos) {
            m_markers.erase(it);
            ++m_dropped;
            return Fate::Drop;
        }
    }
    for (auto it = m_kills.begin(); it != m_kills.end(); ++it) {
        if (it->mode == mode && it->nth == number) {
            *victim = it->pid;
            // Erasing destroys the stored function, so it has been copied out to the caller first.
            m_kills.erase(it);
            ++m_dropped;
            return Fate::Kill;
        }
    }
    std::vector<int>& drops = m_drops[mode];
    const auto drop = std::find(drops.begin(), drops.end(), number);
    if (drop != drops.end()) {
        drops.erase(drop);
        ++m_dropped;
        return Fate::Drop;
    }
    // The mode is checked before a number is drawn, so requests of other modes don't advance the
    // seeded sequence. A chance of 0.25 loses the reply when the draw is below 0.25.
    if (m_chance > 0 && std::find(m_randomModes.begin(), m_randomModes.end(), mode) != m_randomModes.end()
        && std::uniform_real_distribution<double>(0, 1)(m_random) < m_chance) {
        ++m_dropped;
        return Fate::Drop;
    }
    return Fate::Deliver;
}

void FaultProxy::serve()
{
    std::vector<std::thread> workers;
    while (!m_stopping) {
        pollfd wait {m_listener, POLLIN, 0};
        // The 100 ms limit makes the loop look at m_stopping regularly even when nobody connects.
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Requests may overlap (the download asks for its next page while it stores one).
        workers.emplace_back([this, client] { handle(client); });
    }
    // Workers use this object's members, so all of them must end before the destructor can go on.
    for (std::thread& worker : workers)
        worker.join();
}

void FaultProxy::handle(int client)
{
    setTimeout(client, 120);
    const std::string request = readMessage(client, false);
    if (request.empty()) {
        ::close(client);
        return;
    }
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    {
        // The lock covers only the copying of the target. Held during the transfer, it would block
        // the rules and the other workers for as long as the service takes.
        std::lock_guard<std::mutex> guard(m_lock);
        address.sin_port = htons(m_targetPort);
        ::inet_pton(AF_INET, m_host.c_str(), &address.sin_addr);
    }
    std::string response;
    if (upstream >= 0) {
        setTimeout(upstream, 120);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && writeAll(upstream, request))
            response = readMessage(upstream, true);
        ::close(upstream);
    }
    std::function<qint64()> victim;
    // When no reply came, the connection is just closed: the request is not counted, uses up no
    // rule and does not raise dropped().
    const Fate fate = response.empty() ? Fate::Drop : fateOf(modeOf(request), request, &victim);
    if (fate == Fate::Kill && victim) {
        // Runs without the lock, so the function may call back into the proxy. The check below
        // matters because kill() with 0 or a negative number addresses groups of processes.
        const qint64 pid = victim();
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }
    // For any other fate the client sees its connection close without a single byte of reply, and
    // in the kill case only after the signal was sent.
    if (fate == Fate::Deliver)
        writeAll(client, response);
    ::close(client);
}
