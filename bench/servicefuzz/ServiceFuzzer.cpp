// A fuzzing run against quillmarch-service. Phase 1: hostile and malformed requests from several
// threads (bad framing, bad XML, deep nesting, huge texts, floods of unauthenticated work, foreign
// keys in uploads, slow senders, TLS hellos, floods of searches), while an honest client on another loopback address
// keeps working and every honest request is timed. Phase 2: eight concurrent maximum-size
// requests against a fresh service, with its peak resident memory read from /proc.
//   ServiceFuzzer SERVICE_BINARY [REQUESTS] [SEED]     (REQUESTS 0: the memory phase only)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
const char* kPassword = "fuzz-demo-pass";
// 16 MiB, or 0x1000000 bytes. The broken chunk size 1000001 further down is this plus one, and
// maximumUpload() fills a document to exactly this size.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

struct Service {
    pid_t pid = -1;
    int port = 0;
    std::string dataDir;
};

// Launches the service with its output in a log inside a new temporary directory, then polls that
// log for the port. The port stays 0 when nothing was announced within about 30 seconds.
Service startService(const std::string& program, const std::vector<std::string>& extra = {})
{
    Service service;
    char pattern[] = "/tmp/qm-fuzz-XXXXXX";
    service.dataDir = mkdtemp(pattern);
    const std::string log = service.dataDir + "/service.log";
    // Empties the buffer before the fork, so pending output is not printed by both processes.
    std::fflush(stdout);
    service.pid = fork();
    if (service.pid == 0) {
        setenv("QUILLMARCH_DEMO_PASSWORD", kPassword, 1);
        FILE* out = std::freopen(log.c_str(), "w", stdout);
        (void)out;
        dup2(fileno(stdout), 2);
        std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--data", service.dataDir + "/data", "--demo",
            "--demo-empty-book"};
        // Must come before the pointers are collected: growing the vector can move its strings and
        // would leave those pointers dangling.
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // 127 is the usual status for a program that could not be run. _exit avoids the exit
        // handlers inherited from the parent.
        _exit(127);
    }
    for (int i = 0; i < 300 && service.port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        const size_t at = text.str().find("listening on 127.0.0.1:");
        // 23 is the length of the searched text, so atoi starts at the first digit of the port.
        if (at != std::string::npos)
            service.port = std::atoi(text.str().c_str() + at + 23);
    }
    return service;
}

// Exit status after SIGTERM: 0 when it stopped cleanly, otherwise what ended it.
int stopService(const Service& service, bool* crashed)
{
    int status = 0;
    // With WNOHANG the call gives the pid only if the child has already ended, which is what marks
    // an end nobody asked for.
    if (waitpid(service.pid, &status, WNOHANG) == service.pid) {
        *crashed = true; // ended before it was asked to
        return status;
    }
    // After the signal the wait blocks until the process is gone. Only a normal exit with status 0
    // counts as a clean stop; being ended by a signal does not.
    kill(service.pid, SIGTERM);
    waitpid(service.pid, &status, 0);
    *crashed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    return status;
}

bool alive(const Service& service)
{
    int status = 0;
    return waitpid(service.pid, &status, WNOHANG) == 0;
}

// Looks for a line starting with the given name, colon included, and reads the number behind it:
// "VmHWM:" with 20480 kB gives 20480. VmHWM is a high-water mark that does not fall again when
// memory is freed. The result is -1 if the process or the line is not there.
long memoryKb(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// Turns each digest byte into two hex digits, high half first, which is the form the password
// takes in login requests.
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

// Returns a connected socket that the caller has to close, or -1 with the socket already closed.
// The source address decides as which client the service sees the connection.
int connectFrom(const char* source, int port)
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
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Status 0 stands for no readable HTTP reply: connection refused, timeout, or closed without an
// answer. When the connection itself fails, seconds also stays 0.
struct Answer {
    int status = 0;
    std::string body;
    double seconds = 0;
};

// Sends the bytes (stopping early if the service answers) and reads until it closes.
Answer exchange(int port, const std::string& bytes, int timeoutMs, const char* source = "127.0.0.1")
{
    // Started before connecting, so the reported time and the deadline below include connecting
    // and sending.
    const Clock::time_point start = Clock::now();
    Answer answer;
    const int fd = connectFrom(source, port);
    if (fd < 0)
        return answer;
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd p {fd, POLLIN, 0};
        // A look without waiting before each piece of up to 64 KB. A service that refuses a large
        // request early has its reply ready here, and pushing the rest would only run into a
        // closed connection.
        if (poll(&p, 1, 0) > 0)
            break;
        const ssize_t n = send(fd, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 1 << 16), MSG_NOSIGNAL);
        // Leaves the sending loop but still goes on to read, since a reply may have arrived before
        // the connection broke.
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    std::string in;
    // Counted from the start of the exchange. Each wait below gets only what remains, so a reply
    // trickling in cannot exceed the total.
    const Clock::time_point end = start + std::chrono::milliseconds(timeoutMs);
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
    close(fd);
    // Removes interim replies such as 100 Continue, which requests with an Expect header can
    // bring, so that the final status line stands first.
    while (in.rfind("HTTP/1.1 1", 0) == 0 && in.find("\r\n\r\n") != std::string::npos)
        in.erase(0, in.find("\r\n\r\n") + 4);
    // The code begins at index 9, after "HTTP/1.1 ", and the length check makes sure its three
    // digits are present. "HTTP/1.1 200 OK" gives 200.
    if (in.rfind("HTTP/1.", 0) == 0 && in.size() > 12)
        answer.status = std::atoi(in.c_str() + 9);
    const size_t body = in.find("\r\n\r\n");
    if (body != std::string::npos)
        answer.body = in.substr(body + 4);
    answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return answer;
}

// Extra headers are inserted as they are, so each must bring its own line end. The length is
// computed from the body given, which keeps the framing correct even for a damaged document.
std::string post(int mode, const std::string& body, const std::string& extraHeaders = {})
{
    return "POST /relay?mode=" + std::to_string(mode) + " HTTP/1.1\r\nHost: fuzz\r\nContent-Type: text/xml; charset=GBK\r\n"
        + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string chunked(const std::string& body, std::mt19937& rng)
{
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t piece = std::min(body.size() - at, size_t(1 + rng() % 70000));
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece);
        out += size + body.substr(at, piece) + "\r\n";
        at += piece;
    }
    return out + "0\r\n\r\n";
}

std::string document(const std::string& header, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?><QUILLMARCH><HEADER>" + header + "</HEADER><BODY>" + body
        + "</BODY></QUILLMARCH>";
}

// Nothing is escaped. That allows nesting, and it also lets random text containing markup break
// the document, which the generator wants.
std::string field(const char* name, const std::string& value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// 13 is the length of the opening tag. A missing flag gives "", which callers comparing with
// SUCCESS count as a failure.
std::string flagOf(const std::string& body)
{
    const size_t a = body.find("<RESULT_FLAG>");
    const size_t b = body.find("</RESULT_FLAG>");
    return a == std::string::npos || b == std::string::npos ? std::string() : body.substr(a + 13, b - a - 13);
}

std::string headerValue(const std::string& body, const char* name)
{
    const std::string open = std::string("<") + name + ">";
    const size_t a = body.find(open);
    const size_t b = body.find(std::string("</") + name + ">");
    return a == std::string::npos || b == std::string::npos ? std::string() : body.substr(a + open.size(), b - a - open.size());
}

// Gives the session ID from the reply, or "" when the login was refused or brought no answer.
std::string login(int port, const char* source, const std::string& user, const std::string& password)
{
    const Answer answer = exchange(port,
        post(2, document(field("USER_ID", user), "<CONDITION>" + field("USER_PASSWORD", md5Hex(password)) + "</CONDITION>")),
        30000, source);
    return headerValue(answer.body, "SESSION_ID");
}

// Pieces the generator combines.
std::string randomText(std::mt19937& rng, size_t length)
{
    // A mix of plain characters, markup, an entity, raw high bytes, the end of a CDATA section, a
    // control byte and parts of paths. Joined at random, they strain both the parser and code that
    // uses a value as a name.
    static const std::string kinds[] = {"a", "0", "<", "&amp;", "\xb0\xa1", "\x81", "\xff", "]]>", "\x01", "/", ".."};
    std::string out;
    // The length is a lower bound, because whole pieces are added: asking for 3 can give the five
    // characters of the entity. Asking for 0 gives an empty string.
    while (out.size() < length)
        out += kinds[rng() % std::size(kinds)];
    return out;
}

// Real accounts stand beside path-like, empty, dotted, non-ASCII and long IDs, so an ID reaches
// code that may look it up, store it or build a name from it.
const char* const kIds[] = {"demo", "../service.db", "bakdb", "XML", "Mail", "Pane1.so", "", "a/b", ".x", "user", "fuzz",
    "\xb2\xe2\xca\xd4", "0123456789abcdefghijklmnop"};
const char* const kRecords[] = {"COMPANY_DATA_UPLOAD", "LINKMAN_LIST_UPLOAD", "CLIENT_BUSINESS_GROUP_UPLOAD",
    "COMPANY_DATA_QUOTE_UPLOAD", "USER_INFO", "CLIENT_INFO", "NEWS", "CONDITION"};
const char* const kFields[] = {"ID", "HEAD_SEQ_NO", "NAME", "TYPE", "GROUP_ID", "COMPANY_DATA_ID", "USER_ID", "USER_PASSWORD",
    "COMPANY_NAME", "PAGE_COUNT", "LAST_UPDATE_TIME", "EMAIL", "SERVICE_ADDRESS"};

std::string randomBody(std::mt19937& rng, const std::string& session, const std::string& user)
{
    std::string body;
    // Usually 0 to 39 records, and in about one document of fifty another 1,500.
    const int records = int(rng() % 40) + (rng() % 50 == 0 ? 1500 : 0);
    for (int r = 0; r < records; ++r) {
        const char* record = kRecords[rng() % std::size(kRecords)];
        std::string inner;
        const int fields = int(rng() % 6);
        for (int f = 0; f < fields; ++f) {
            // Four shapes of value: a small number, a T with a digit, a pair such as 7/12, or
            // hostile text. The small ranges make IDs repeat, so records of one or several
            // requests can refer to each other.
            const int pick = int(rng() % 4);
            const std::string value = pick == 0 ? std::to_string(rng() % 100)
                : pick == 1                     ? "T" + std::to_string(rng() % 10)
                : pick == 2                     ? std::to_string(rng() % 20) + "/" + std::to_string(rng() % 20)
                                                : randomText(rng, rng() % 30);
            inner += field(kFields[rng() % std::size(kFields)], value);
        }
        body += field(record, inner);
    }
    // The real user is kept in two of three documents and the real session in three of four, so
    // about half carry both and can get past the session check. The others test what happens
    // before it.
    const std::string header = field("USER_ID", rng() % 3 ? user : kIds[rng() % std::size(kIds)])
        + field("SESSION_ID", rng() % 4 ? session : randomText(rng, 32));
    return document(header, body);
}

// Builds one request and reports its kind through the last parameter. The caller counts by it and
// shortens its wait for kind 11, so renumbering the cases affects main as well.
std::string fuzzRequest(std::mt19937& rng, const std::string& session, const std::string& user, int& kind)
{
    static const int kModes[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 23, 25, 26, 27, 99, -1};
    const int mode = kModes[rng() % std::size(kModes)];
    // Values 0 to 14, where 14 falls into the default branch. The array of 15 counters in main is
    // indexed with this, so a new case has to raise both.
    kind = int(rng() % 15);
    switch (kind) {
    case 0: // a document of random records to a random mode
        return post(mode, randomBody(rng, session, user));
    case 1: { // byte mutations of one
        std::string doc = randomBody(rng, session, user);
        // Runs 1 to 20 times. The check for an empty document matters because erasing can use it
        // up, and the position is then taken modulo its size.
        for (int i = int(rng() % 20); i >= 0 && !doc.empty(); --i) {
            const size_t at = rng() % doc.size();
            switch (rng() % 3) {
            case 0: doc[at] = char(rng()); break;
            case 1: doc.erase(at, 1 + rng() % 8); break;
            default: doc.insert(at, randomText(rng, 1 + rng() % 8)); break;
            }
        }
        // The length is computed after the damage, so the HTTP framing holds and the broken
        // document gets as far as the parser.
        return post(mode, doc);
    }
    case 2: { // chunked, well framed
        const std::string body = randomBody(rng, session, user);
        return "POST /relay?mode=" + std::to_string(mode) + " HTTP/1.1\r\nHost: f\r\nTransfer-Encoding: chunked\r\n"
            + (rng() % 2 ? "Expect: 100-continue\r\n" : "") + "Connection: close\r\n\r\n" + chunked(body, rng);
    }
    case 3: { // chunked, broken framing or beyond the limit
        // A size that is not hex, a chunk longer than its size says, a size filling 64 bits, one
        // byte more than kMaxBody, an unclosed quote in an extension, and a negative size.
        static const char* const broken[] = {"zz\r\nabc\r\n0\r\n\r\n", "5\r\nabcdefgh\r\n0\r\n\r\n", "ffffffffffffffff\r\n",
            "1000001\r\n", "3;x=\"\r\nabc\r\n0\r\n\r\n", "-1\r\n\r\n"};
        return std::string("POST /relay?mode=2 HTTP/1.1\r\nHost: f\r\nTransfer-Encoding: chunked\r\n\r\n")
            + broken[rng() % std::size(broken)];
    }
    case 4: { // conflicting or false lengths
        // A length together with chunked, one far too large, a negative one, two that disagree, an
        // extra coding, and blanks before the colon or the name. Four bytes of body follow
        // whatever was announced.
        static const char* const heads[] = {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
            "Content-Length: 99999999999\r\n", "Content-Length: -1\r\n", "Content-Length: 3\r\nContent-Length: 4\r\n",
            "Transfer-Encoding: gzip, chunked\r\n", "Content-Length : 4\r\n", " Content-Length: 4\r\n"};
        return std::string("POST /relay?mode=2 HTTP/1.1\r\nHost: f\r\n") + heads[rng() % std::size(heads)] + "\r\nabcd";
    }
    case 5: { // not HTTP at all
        // Half of these begin like a TLS hello, and its length of 11 is given explicitly because
        // the bytes include zeros that would end the string early. The other half are 1 to 5,000
        // random bytes.
        if (rng() % 2)
            return std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + randomText(rng, 200);
        std::string noise(1 + rng() % 5000, '\0');
        for (char& c : noise)
            c = char(rng());
        return noise;
    }
    case 6: // headers beyond their limit
        // 20,000 to 59,999 bytes in a single header, without a body.
        return "POST /relay?mode=2 HTTP/1.1\r\nX-Big: " + std::string(20000 + rng() % 40000, 'h') + "\r\n\r\n";
    case 7: { // deep nesting
        // Up to 149,999 open elements inside each other, which strains a parser that recurses per
        // level. The reserve counts 7 bytes a level: 3 for the opening tag and 4 for the closing
        // one.
        const int depth = int(rng() % 150000);
        std::string body;
        body.reserve(size_t(depth) * 7 + 200);
        for (int i = 0; i < depth; ++i)
            body += "<A>";
        for (int i = 0; i < depth; ++i)
            body += "</A>";
        return post(mode, document(field("USER_ID", user) + field("SESSION_ID", session), body));
    }
    case 8: // one huge text
        // A single text of up to just under 4 MiB, which stays below kMaxBody, so the total size
        // alone is no reason to refuse it.
        return post(mode, document(field("USER_ID", user) + field("SESSION_ID", session),
                              field("NEWS", field("LAST_UPDATE_TIME", std::string(rng() % (4 << 20), 'x')))));
    case 9: { // the download host
        // Encoded slashes and dots, a hidden name, a signature file and an encoded zero byte, next
        // to a plain name and one made up.
        static const char* const paths[] = {"VerInfo.txt", "..%2fservice.db", "%2e%2e/x", ".hidden", "Pane1.so.sig",
            "a%00b", "nope"};
        return std::string("GET /QuillmarchApp/UploadFiles/") + paths[rng() % std::size(paths)]
            + " HTTP/1.1\r\nHost: f\r\nConnection: close\r\n\r\n";
    }
    case 10: { // unauthenticated work: registrations, reminders, password guesses
        // Half the IDs come from the odd list and half are new ones out of 100,000, so
        // registrations meet both existing and fresh accounts.
        const std::string id = rng() % 2 ? kIds[rng() % std::size(kIds)] : "reg" + std::to_string(rng() % 100000);
        switch (rng() % 3) {
        case 0:
            return post(15, document(field("USER_ID", id),
                                "<CLIENT_INFO>" + field("COMPANY_NAME", "c")
                                    + field("USER_INFO", field("USER_ID", id) + field("USER_PASSWORD", "p")) + "</CLIENT_INFO>"));
        case 1: return post(9, document(field("USER_ID", id), ""));
        default:
            // Half of the password guesses aim at demo, the account the honest client is using at
            // the same time from its other address.
            return post(2, document(field("USER_ID", rng() % 2 ? "demo" : id),
                               "<CONDITION>" + field("USER_PASSWORD", md5Hex(randomText(rng, 8))) + "</CONDITION>"));
        }
    }
    case 11: // a body shorter than announced: the sender gives up
        // 1,000 bytes are announced and 12 sent. The service is left waiting for the rest, so main
        // allows this kind one second instead of thirty.
        return "POST /relay?mode=2 HTTP/1.1\r\nHost: f\r\nContent-Length: 1000\r\n\r\n<QUILLMARCH>";
    case 12: // much markup
        return post(mode, document(field("USER_ID", user), std::string((rng() % 2 ? 310000 : 290000), '<')));
    case 13: // request lines that are not
        return std::string(rng() % 2 ? "POST" : "GET") + " " + randomText(rng, rng() % 100) + "\r\n\r\n";
    default: { // searches: broad conditions, odd keywords, result pages of any log
        static const char* const kConditionFields[] = {"PHONE_EMPTY", "EMAIL_EMPTY", "COMPANY_NAME", "DEAL_BRAND", "KEYWORDS",
            "STATE", "ID", "IS_SMART_SEARCH"};
        const std::string header = field("USER_ID", user) + field("SESSION_ID", session);
        // One search in three asks for a result page by a log number from 0 to 49, whoever that
        // log belongs to. The rest submit a condition.
        if (rng() % 3 == 0)
            return post(rng() % 2 ? 26 : 27, document(header, field("RESULT_DETAIL", field("SEARCH_LOG_ID", std::to_string(rng() % 50))
                                                            + field("PAGE_COUNT", std::to_string(rng() % 5)))));
        std::string condition;
        // Gives one to four fields, and the same name can come up twice. Names containing EMPTY
        // get a plain 1, the others up to 11 characters or slightly more of random text.
        for (int i = int(rng() % 4); i >= 0; --i) {
            const char* name = kConditionFields[rng() % std::size(kConditionFields)];
            condition += field(name, std::string(name).find("EMPTY") != std::string::npos ? "1" : randomText(rng, rng() % 12));
        }
        return post(rng() % 2 ? 26 : 27, document(header, field("SEARCH_CONDITION", condition)));
    }
    }
}

// The counters are atomic because several threads raise them. honestMax needs a comparison and a
// store together, so it is changed under the lock; main reads it after the threads have joined.
struct Counts {
    std::atomic<long> tried {0};
    std::atomic<long> answered {0};
    std::atomic<long> honest {0};
    std::atomic<long> honestSlow {0};
    std::atomic<long> honestFailed {0};
    std::atomic<long> trickled {0};
    std::mutex lock;
    double honestMax = 0;
};

void honestClient(int port, Counts& counts, std::atomic<bool>& stop)
{
    // Another loopback address: the fuzzers' floods do not count against it.
    const std::string session = login(port, "127.0.0.2", "demo", kPassword);
    const std::string header = field("USER_ID", "demo") + field("SESSION_ID", session);
    int n = 0;
    while (!stop) {
        std::string request;
        switch (n++ % 3) {
        case 0: request = post(25, document(header, field("USER_INFO", field("USER_ID", "demo")))); break;
        // n has already been raised when the ID is built: the first upload comes at n = 1 and is
        // sent as T2, the next as T5. The IDs therefore do not repeat within a run.
        case 1:
            request = post(14, document(header, field("CLIENT_BUSINESS_GROUP_UPLOAD",
                                                    field("ID", "T" + std::to_string(n)) + field("NAME", "g") + field("TYPE", "1"))));
            break;
        default: request = post(1, document(header, field("NEWS", field("PAGE_COUNT", "0")))); break;
        }
        const Answer answer = exchange(port, request, 30000, "127.0.0.2");
        ++counts.honest;
        // No answer at all leaves the status at 0 and so counts as a failure too.
        if (answer.status != 200 || flagOf(answer.body) != "SUCCESS")
            ++counts.honestFailed;
        if (answer.seconds > 5)
            ++counts.honestSlow;
        std::lock_guard guard(counts.lock);
        counts.honestMax = std::max(counts.honestMax, answer.seconds);
    }
}

// Keeps `connections` connections open that each send their request a byte a second.
void trickler(int port, int connections, Counts& counts, std::atomic<bool>& stop)
{
    struct Slow {
        int fd;
        size_t sent;
    };
    // The sockets belong to this function. They are closed when a send fails or at the end, and
    // the list is filled up again in each round.
    std::vector<Slow> open;
    const std::string request = post(2, document(field("USER_ID", "demo"), ""));
    while (!stop) {
        // Replaces connections the service has dropped, so trickled counts those opened over the
        // whole run and can exceed the number open at once. A failed connect is tried again in the
        // next round.
        while (int(open.size()) < connections) {
            const int fd = connectFrom("127.0.0.1", port);
            if (fd < 0)
                break;
            open.push_back({fd, 0});
            ++counts.trickled;
        }
        // The index advances only after a successful send, because erasing moves the next
        // connection into the current place.
        for (size_t i = 0; i < open.size();) {
            Slow& slow = open[i];
            // The position wraps at the end of the request, so a connection that has sent it all
            // starts over and does not fall silent.
            if (send(slow.fd, request.data() + slow.sent % request.size(), 1, MSG_NOSIGNAL) != 1) {
                close(slow.fd);
                open.erase(open.begin() + long(i));
            } else {
                ++slow.sent;
                ++i;
            }
        }
        // The second between bytes is split into tenths, so a stop is noticed after about 100 ms.
        for (int i = 0; i < 10 && !stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const Slow& slow : open)
        close(slow.fd);
}

// The largest document the service takes: records with long names up to its markup limit.
std::string maximumUpload(const std::string& session)
{
    const std::string header = field("USER_ID", "demo") + field("SESSION_ID", session);
    const std::string shell = document(header, "");
    std::string body;
    body.reserve(kMaxBody);
    const size_t records = 36000;
    // The space each record may take, about 466 bytes: 16,777,216 less the empty document, divided
    // by 36,000.
    const size_t room = (kMaxBody - shell.size()) / records;
    for (size_t i = 0; i < records; ++i) {
        std::string record = field("ID", "T" + std::to_string(i)) + field("TYPE", "1");
        // What the record takes without its name. For T0 that is 25 bytes of ID and TYPE plus 74
        // of tags, 99 in all, so the name gets 466 - 99 = 367 characters. Longer IDs get shorter
        // names, and the size per record stays the same. The fallback to 1 prevents an unsigned
        // underflow.
        const size_t overhead = record.size() + std::strlen("<CLIENT_BUSINESS_GROUP_UPLOAD></CLIENT_BUSINESS_GROUP_UPLOAD><NAME></NAME>");
        record += field("NAME", std::string(room > overhead ? room - overhead : 1, 'n'));
        body += field("CLIENT_BUSINESS_GROUP_UPLOAD", record);
    }
    std::string doc = document(header, body);
    // The division leaves a remainder below 36,000 bytes. Spaces before the closing tags bring the
    // document to exactly kMaxBody and keep it well formed.
    if (doc.size() < kMaxBody)
        doc.insert(doc.size() - std::strlen("</BODY></QUILLMARCH>"), std::string(kMaxBody - doc.size(), ' '));
    return doc;
}

// Uses a service of its own, because the peak figure is a high-water mark and would otherwise
// still show the fuzzing phase.
void memoryRun(const std::string& program, const char* name, bool chunkedFraming)
{
    Service service = startService(program);
    if (!service.port) {
        std::printf("memory run %s: service did not start\n", name);
        return;
    }
    const std::string session = login(service.port, "127.0.0.2", "demo", kPassword);
    const long before = memoryKb(service.pid, "VmHWM:");
    const std::string doc = maximumUpload(session);
    // A fixed seed gives the same choice of chunk sizes in each run, so memory figures can be
    // compared.
    std::mt19937 rng(7);
    const std::string request = chunkedFraming
        ? "POST /relay?mode=14 HTTP/1.1\r\nHost: f\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked(doc, rng)
        : post(14, doc);
    std::vector<std::thread> senders;
    // Sized before the threads start. Each thread writes its own element, so no lock is needed,
    // and the joins below come before the answers are read.
    std::vector<Answer> answers(8);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&, i] { answers[size_t(i)] = exchange(service.port, request, 120000); });
    // An honest request in the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Sent from the other loopback address while the uploads are running, to show whether one
    // small request still gets through in reasonable time.
    const Answer honest = exchange(service.port,
        post(25, document(field("USER_ID", "demo") + field("SESSION_ID", session), field("USER_INFO", field("USER_ID", "demo")))),
        30000, "127.0.0.2");
    for (std::thread& sender : senders)
        sender.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int served = 0;
    for (const Answer& answer : answers)
        served += answer.status == 200 && flagOf(answer.body) == "SUCCESS" ? 1 : 0;
    // Read before stopping the service, since the /proc entry goes away with the process.
    const long peak = memoryKb(service.pid, "VmHWM:");
    bool crashed = false;
    stopService(service, &crashed);
    std::printf("memory, 8 concurrent %zu-byte uploads (%s): peak RSS %.1f MB (%.1f MB before), %d of 8 served in %.1f s,"
                " honest request beside them %.2f s (%s)%s\n",
        doc.size(), name, double(peak) / 1024, double(before) / 1024, served, seconds, honest.seconds,
        flagOf(honest.body).c_str(), crashed ? ", SERVICE CRASHED" : "");
    std::filesystem::remove_all(service.dataDir);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ServiceFuzzer SERVICE_BINARY [REQUESTS] [SEED]\n");
        return 2;
    }
    // A write to a closed connection should come back as an error and not end the fuzzer.
    signal(SIGPIPE, SIG_IGN);
    const std::string program = argv[1];
    const long requests = argc > 2 ? std::atol(argv[2]) : 5000;
    const unsigned seed = argc > 3 ? unsigned(std::atol(argv[3])) : 12;
    if (requests == 0) {
        memoryRun(program, "Content-Length", false);
        memoryRun(program, "chunked", true);
        return 0;
    }

    Service service = startService(program);
    if (!service.port) {
        std::fprintf(stderr, "ServiceFuzzer: the service did not start\n");
        return 1;
    }
    // The fuzzers' own account, so uploads reach their handlers.
    exchange(service.port,
        post(15, document(field("USER_ID", "fuzz"),
                     "<CLIENT_INFO>" + field("COMPANY_NAME", "fuzz")
                         + field("USER_INFO", field("USER_ID", "fuzz") + field("USER_PASSWORD", "fuzz-pass")) + "</CLIENT_INFO>")),
        30000);
    // The four fuzzing threads share this session, while the honest client logs in for itself as
    // demo.
    const std::string session = login(service.port, "127.0.0.1", "fuzz", "fuzz-pass");

    Counts counts;
    // Ends the honest client and the trickler. The fuzzing threads do not watch it; they stop at
    // the request count or at died.
    std::atomic<bool> stop {false};
    // std::ref is needed because a thread copies its arguments, and atomics and the mutex cannot
    // be copied.
    std::thread honest(honestClient, service.port, std::ref(counts), std::ref(stop));
    std::thread slow(trickler, service.port, 40, std::ref(counts), std::ref(stop));
    std::vector<std::thread> fuzzers;
    // A shared ticket counter: the requests are divided among the four threads as they become
    // free, so 5000 means 5,000 in total.
    std::atomic<long> next {0};
    std::atomic<bool> died {false};
    long kinds[15] = {};
    std::mutex kindsLock;
    const Clock::time_point start = Clock::now();
    for (int t = 0; t < 4; ++t) {
        fuzzers.emplace_back([&, t] {
            // Each thread has its own random stream; seed 12 gives 372 to 375. The same seed
            // repeats the streams, though how far each thread gets in its stream depends on
            // timing.
            std::mt19937 rng(seed * 31 + unsigned(t));
            while (next++ < requests && !died) {
                int kind = 0;
                const std::string request = fuzzRequest(rng, session, "fuzz", kind);
                {
                    std::lock_guard guard(kindsLock);
                    ++kinds[kind];
                }
                // Kind 11 never completes its body, and waiting the full 30 s each time would hold
                // up the thread.
                const Answer answer = exchange(service.port, request, kind == 11 ? 1000 : 30000);
                ++counts.tried;
                if (answer.status != 0)
                    ++counts.answered;
                if (!alive(service))
                    died = true;
            }
        });
    }
    // The fuzzers are joined before stop is set, so the honest client and the slow connections
    // stay active through the whole flood.
    for (std::thread& fuzzer : fuzzers)
        fuzzer.join();
    stop = true;
    honest.join();
    slow.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = memoryKb(service.pid, "VmHWM:");
    bool crashed = false;
    const int status = stopService(service, &crashed);
    std::printf("fuzz run (seed %u): %ld requests tried in %.0f s, %ld answered with a status; %ld slow connections opened\n",
        seed, counts.tried.load(), seconds, counts.answered.load(), counts.trickled.load());
    std::printf("  kinds:");
    for (long k : kinds)
        std::printf(" %ld", k);
    // Shows the exit code, or the signal as a negative number, such as -11 for a segmentation
    // fault.
    std::printf("\n  crashes: %d (exit status %d)\n", crashed ? 1 : 0, WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    std::printf("  honest requests: %ld, over 5 s: %ld, failed: %ld, slowest %.2f s\n", counts.honest.load(),
        counts.honestSlow.load(), counts.honestFailed.load(), counts.honestMax);
    std::printf("  service peak RSS during the run: %.1f MB\n", double(peak) / 1024);
    std::filesystem::remove_all(service.dataDir);

    memoryRun(program, "Content-Length", false);
    memoryRun(program, "chunked", true);
    // Failed or slow honest requests and the memory figures are printed only; the exit code comes
    // from how the fuzzed service ended.
    return crashed ? 1 : 0;
}
