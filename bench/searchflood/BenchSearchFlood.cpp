// One account floods the service with broad company searches while another account downloads
// its clients. Prints the other account's latency during the flood against its own before it
// (same run), the database's growth, the most threads the service ran, and the answers the
// flood got. Loopback only; the flood is bounded in count and time.
//   BenchSearchFlood SERVICE_BINARY [COMPANIES (200000)] [CONDITIONS (200)] [SECONDS (40)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
// The child process receives this through its environment and the demo login below sends it, so
// both ends must use the same constant.
const char* kPassword = "flood-demo-pass";

// A port of 0 means the service has not announced itself. The data directory is a fresh temporary
// one that also holds the log, and main removes it at the end.
struct Service {
    pid_t pid = -1;
    int port = 0;
    std::string dataDir;
    std::string log;
};

// A file that cannot be opened gives an empty string, so the start loop can poll the log before
// the child has created it.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the service as a child on port 0, so the system picks a free port, and learns that port
// by polling the child's log.
Service startService(const std::string& program, long companies)
{
    Service service;
    char pattern[] = "/tmp/qm-flood-XXXXXX";
    service.dataDir = mkdtemp(pattern);
    service.log = service.dataDir + "/service.log";
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    service.pid = fork();
    if (service.pid == 0) {
        setenv("QUILLMARCH_DEMO_PASSWORD", kPassword, 1);
        FILE* out = std::freopen(service.log.c_str(), "w", stdout);
        (void)out;
        // Errors go into the same log, which is dumped when the start fails and searched for lock
        // messages at the end.
        dup2(fileno(stdout), 2);
        std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--data", service.dataDir + "/data", "--demo",
            "--directory-size", std::to_string(companies)};
        // execv wants writable pointers ending in a null. They point into args, which must stay
        // alive and unchanged from here on.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit leaves without running the parent's exit handlers
        // in the child.
        _exit(127);
    }
    // Generating a large directory takes a while.
    for (int i = 0; i < 3000 && service.port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string text = slurp(service.log);
        const size_t at = text.find("listening on 127.0.0.1:");
        if (at != std::string::npos)
            service.port = std::atoi(text.c_str() + at + 23);
    }
    return service;
}

// Waits until the process is gone, so the log read afterwards is complete and no child is left
// behind.
void stopService(const Service& service)
{
    kill(service.pid, SIGTERM);
    int status = 0;
    waitpid(service.pid, &status, 0);
}

// Finds the line by its prefix and reads the number after its eight characters: "Threads:"
// followed by a tab and 12 gives 12. The result is -1 when the process can no longer be read.
long threadsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::atol(line.c_str() + 8);
    }
    return -1;
}

// The write-ahead log is added because recent writes can sit there before they reach the main
// file. A missing file counts as zero instead of throwing.
double databaseMb(const Service& service)
{
    std::error_code ec;
    double bytes = 0;
    for (const char* name : {"service.db", "service.db-wal"}) {
        const auto size = std::filesystem::file_size(service.dataDir + "/data/" + name, ec);
        if (!ec)
            bytes += double(size);
    }
    return bytes / (1024 * 1024);
}

// Writes the high half of a byte first, so byte 0xb0 becomes "b0" and the 16-byte digest becomes
// 32 characters. The login request carries the password in this form.
std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// One request on a new connection from `source`; the reply body ("" when none came).
std::string exchange(int port, const char* source, const std::string& bytes, int timeoutMs = 60000)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    std::string in;
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0
        && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
        // One deadline for the whole reply: each poll gets only the time that is left, so a reply
        // arriving in small pieces cannot stretch the wait.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p {fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, int(left)) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            in.append(buffer, size_t(n));
        }
    }
    close(fd);
    const size_t body = in.find("\r\n\r\n");
    // The body begins after the first blank line. A refused connection, a timeout without data and
    // a reply cut off inside its headers all end up as "".
    return body == std::string::npos ? std::string() : in.substr(body + 4);
}

// Content-Length counts bytes of the finished body. The Connection: close header matters to
// exchange(), which reads until the other side closes and would otherwise wait for its deadline.
std::string post(int mode, const std::string& body)
{
    return "POST /relay?mode=" + std::to_string(mode) + " HTTP/1.1\r\nHost: flood\r\nContent-Type: text/xml; charset=GBK\r\n"
        + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The value is inserted without escaping, which lets calls be nested: a field B holding 1 inside a
// field A gives <A><B>1</B></A>.
std::string field(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

std::string document(const std::string& header, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER>" + header + "</HEADER><BODY>" + body
        + "</BODY></QUILLMARCH>";
}

// Takes the text between the first opening and the first closing tag of that name. An empty
// element and a missing one both give "", so callers cannot tell them apart.
std::string valueOf(const std::string& body, const char* name)
{
    const std::string open = std::string("<") + name + ">";
    const size_t a = body.find(open);
    const size_t b = body.find(std::string("</") + name + ">");
    return a == std::string::npos || b == std::string::npos ? std::string() : body.substr(a + open.size(), b - a - open.size());
}

// The session header of a login from `source`; "" when it failed.
std::string logIn(int port, const char* source, const std::string& user, const std::string& password)
{
    // The password goes out as its MD5 hex. What comes back from this function is a ready header,
    // user and session together, that later requests insert unchanged.
    const std::string reply = exchange(port, source,
        post(2, document(field("USER_ID", user), "<CONDITION>" + field("USER_PASSWORD", md5Hex(password)) + "</CONDITION>")));
    const std::string session = valueOf(reply, "SESSION_ID");
    return session.empty() ? std::string() : field("USER_ID", user) + field("SESSION_ID", session);
}

// A failed request still contributes its time to ms, so a timeout shows up in worst() as well as
// in the failed count.
struct Latencies {
    std::vector<double> ms;
    long failed = 0;
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double median() const
    {
        if (ms.empty())
            return 0;
        // Sorts a copy and leaves the samples in the order they were taken. An even count gives
        // the upper middle value.
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// The other account: downloads its first page of clients, again and again, until `stop`.
Latencies download(int port, const std::string& header, const std::atomic<bool>& stop)
{
    Latencies out;
    const std::string request = post(6, document(header,
        field("COMPANY_DATA_UPLOAD", field("LAST_UPDATE_TIME", "1899-12-31 00:00:00") + field("PAGE_COUNT", "1"))));
    // The flag is looked at between requests, so a download already under way is finished and
    // counted. The time spans connecting, sending and the full reply; the 20 ms pause lies outside
    // it.
    while (!stop) {
        const Clock::time_point start = Clock::now();
        const std::string reply = exchange(port, "127.0.0.2", request);
        out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (valueOf(reply, "RESULT_FLAG") != "SUCCESS")
            ++out.failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: BenchSearchFlood SERVICE_BINARY [COMPANIES] [CONDITIONS] [SECONDS]\n");
        return 2;
    }
    // Writing to a connection the service has closed should give an error from the call, not end
    // the benchmark.
    signal(SIGPIPE, SIG_IGN);
    const std::string program = argv[1];
    const long companies = argc > 2 ? std::atol(argv[2]) : 200000;
    const int conditions = argc > 3 ? std::atoi(argv[3]) : 200;
    const double seconds = argc > 4 ? std::atof(argv[4]) : 40;

    std::printf("search flood: %d broad conditions from one account in %.0f s over %ld companies, another account downloading\n",
        conditions, seconds, companies);
    std::fflush(stdout);
    Service service = startService(program, companies);
    if (!service.port) {
        std::fprintf(stderr, "BenchSearchFlood: the service did not start\n%s\n", slurp(service.log).c_str());
        return 1;
    }
    // Registers the flooding account. The reply is not examined here, because a failed
    // registration shows up as a failed login just below.
    exchange(service.port, "127.0.0.3",
        post(15, document(field("USER_ID", "flood"),
                     "<CLIENT_INFO>" + field("COMPANY_NAME", "flood")
                         + field("USER_INFO", field("USER_ID", "flood") + field("USER_PASSWORD", "flood-pass")) + "</CLIENT_INFO>")));
    const std::string flood = logIn(service.port, "127.0.0.3", "flood", "flood-pass");
    const std::string other = logIn(service.port, "127.0.0.2", "demo", kPassword);
    if (flood.empty() || other.empty()) {
        std::fprintf(stderr, "BenchSearchFlood: the logins failed\n");
        stopService(service);
        return 1;
    }

    std::atomic<bool> stop {false};
    std::atomic<long> mostThreads {threadsOf(service.pid)};
    const long threadsBefore = mostThreads;
    std::thread sampler([&] {
        while (!stop) {
            // While the sampler runs it is the only writer of this value, so separate load and
            // store lose no maximum. A peak shorter than the 100 ms between samples can go unseen.
            mostThreads = std::max(mostThreads.load(), threadsOf(service.pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Baseline: the other account alone.
    std::atomic<bool> baselineDone {false};
    // Ends the baseline after five seconds, while the downloads themselves run on the main thread.
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        baselineDone = true;
    });
    const Latencies baseline = download(service.port, other, baselineDone);
    timer.join();
    // Read after the baseline, so growth caused by the downloads alone is not charged to the
    // flood.
    const double dbBefore = databaseMb(service);

    // The flood, paced over `seconds`, with the other account downloading beside it and for a
    // while after (searches still running).
    std::atomic<bool> downloadsDone {false};
    Latencies during;
    // The thread writes its result into during when it ends, so during must not be read before the
    // join.
    std::thread downloader([&] { during = download(service.port, other, downloadsDone); });
    std::map<std::string, long> answers;
    const Clock::time_point start = Clock::now();
    static const char* const kBroad[] = {"PHONE_EMPTY", "ADDRESS_EMPTY", "MOBILE_EMPTY", "EMAIL_EMPTY", "FAX_EMPTY"};
    for (int i = 0; i < conditions; ++i) {
        // Due times are counted from the common start, not from the previous reply. With 200
        // conditions in 40 s, number 50 is due at 10 s. When replies are slow the due time has
        // already passed, the sleep returns at once and the flood catches up.
        const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds * i / conditions));
        std::this_thread::sleep_until(due);
        // Distinct conditions, each matching most of the directory.
        std::string condition = field(kBroad[i % 2], "1");
        // One condition in five gets a second field. i = 4 combines PHONE_EMPTY with MOBILE_EMPTY,
        // i = 9 ADDRESS_EMPTY with EMAIL_EMPTY, and i = 14 PHONE_EMPTY with FAX_EMPTY.
        if (i % 5 == 4)
            condition += field(kBroad[2 + (i / 5) % 3], "1");
        const std::string reply = exchange(service.port, "127.0.0.3", post(26, document(flood, field("SEARCH_CONDITION", condition))));
        const std::string flag = valueOf(reply, "RESULT_FLAG");
        // Counted by the flag the service returned, so refusals appear beside successes in the
        // summary. A reply without a flag is listed as no answer.
        ++answers[flag.empty() ? "(no answer)" : flag];
    }
    // Taken before the extra 20 s, so the reported flood time covers the requests alone.
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    downloadsDone = true;
    downloader.join();
    // The sampler ends and the size is read while the service still runs: its /proc entry
    // disappears with it, and dbBefore was also taken from a running service.
    stop = true;
    sampler.join();
    const double dbAfter = databaseMb(service);
    stopService(service);
    const std::string log = slurp(service.log);
    long locked = 0;
    // Steps one character past each hit to find the next, until the search reaches the end of the
    // log.
    for (size_t at = log.find("database is locked"); at != std::string::npos; at = log.find("database is locked", at + 1))
        ++locked;

    std::printf("  other account, alone:       %zu downloads, median %.1f ms, worst %.1f ms, failed %ld\n", baseline.ms.size(),
        baseline.median(), baseline.worst(), baseline.failed);
    std::printf("  other account, under flood: %zu downloads, median %.1f ms, worst %.1f ms, failed %ld\n", during.ms.size(),
        during.median(), during.worst(), during.failed);
    std::printf("  ratio worst under flood / worst alone: %.2f (goal: worst <= 200 ms)\n",
        during.worst() / std::max(0.001, baseline.worst()));
    std::printf("  flood of %.0f s answered:", floodSeconds);
    for (const auto& [flag, count] : answers)
        std::printf(" %s %ld;", flag.c_str(), count);
    std::printf("\n  database: %.1f MB before, %.1f MB after: grew %.1f MB (goal <= 100 MB)\n", dbBefore, dbAfter,
        dbAfter - dbBefore);
    std::printf("  service threads: %ld before, at most %ld (goal <= 64)\n", threadsBefore, mostThreads.load());
    std::printf("  \"database is locked\" in the service's log: %ld\n", locked);
    std::filesystem::remove_all(service.dataDir);
    // Goals are printed for the reader and do not affect the exit code.
    return 0;
}
