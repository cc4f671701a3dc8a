// quillmarch-service --listen HOST:PORT --data DIR [--database postgresql://...] [--demo [--demo-empty-book]] [--session-idle SECONDS]
//                    [--session-keep SECONDS] [--request-deadline SECONDS] [--smtp-relay HOST:PORT]
//                    [--public-address HOST:PORT] [--test-clock]
// The reference service: answers the gateway's relay requests from its own database.
#include <malloc.h>
#include "CopyTo.h"
#include "Dispatcher.h"
#include "DownloadHost.h"
#include "GuardedServer.h"
#include "Service.h"
#include "modes/OlderData.h"
#include "modes/AccountModes.h"
#include "modes/DeliveryWorker.h"
#include "modes/Receipts.h"
#include "modes/Search.h"
#include "modes/SmtpRelay.h"
#include "modes/Sync.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Turns the command line into one running service process or, with --copy-to, into a single
// database copy. parseArguments fills an Options before anything is opened; main then opens the
// database, seeds the demo data when asked, registers the HTTP routes and binds the port.
// Deliveries and the serving thread start after the bind, because the settings they work with name
// the port that was really bound. From then on the main thread only waits for a stop signal and
// takes the parts down again, the server first.
struct Options {
    std::string host = "127.0.0.1";
    int port = 8086;
    std::string dataDir;
    std::string database; // a PostgreSQL URI; empty: DIR/service.db
    std::string copyTo;   // copy DIR/service.db into this PostgreSQL database, then exit
    bool demo = false;
    bool demoBook = true;
    long long sessionIdleSeconds = 1800;
    long long sessionKeepSeconds = 24 * 3600;
    long long requestDeadlineSeconds = 20;
    long long replyDeadlineSeconds = 300;
    long long directorySize = 200000;
    std::string smtpRelay;
    std::string publicAddress; // where clients reach it (login, answer links); empty: the listening address
    bool testClock = false;    // POST /test/clock?advance=SECONDS moves the clock (tests only)
    SearchLimits search;
    long long deliveryRate = 0;
};

// Returns the exit status, so main can return its result directly. A null message, as --help
// leaves it, prints the help text without an error line; the status is 2 in both cases.
int usage(const char* message)
{
    if (message)
        std::fprintf(stderr, "quillmarch-service: %s\n", message);
    std::fprintf(stderr,
        "usage: quillmarch-service --data DIR --copy-to postgresql://...\n"
        "       quillmarch-service --listen HOST:PORT --data DIR [--database postgresql://...]\n"
        "                          [--demo [--demo-empty-book]]\n"
        "                          [--session-idle SECONDS] [--session-keep SECONDS] [--request-deadline SECONDS]\n"
        "                          [--reply-deadline SECONDS] [--directory-size N]\n"
        "                          [--smtp-relay HOST:PORT] [--search-results N] [--search-results-per-account N]\n"
        "                          [--search-keep SECONDS] [--delivery-rate N] [--public-address HOST:PORT]\n"
        "                          [--test-clock]\n"
        "  --listen HOST:PORT   address to answer on (port 0: any free port)\n"
        "  --data DIR           folder of the service database (created when missing); with --database, of\n"
        "                       the service's files only (outbox, download files)\n"
        "  --copy-to URI        copy the SQLite service of DIR into this empty PostgreSQL database, verify\n"
        "                       the copy (row counts and a checksum per table) and exit\n"
        "  --database URI       keep the data in this PostgreSQL database (postgresql://USER@HOST:PORT/NAME)\n"
        "                       instead of DIR/service.db; several service processes may share it\n"
        "  --demo               seed the demo account when it is missing; its password is taken from\n"
        "                       QUILLMARCH_DEMO_PASSWORD or generated into DIR/demo-password.txt, with a\n"
        "                       client book of groups, clients and contacts\n"
        "  --demo-empty-book    seed the demo account without a client book (tests)\n"
        "  --session-idle S     seconds after which an idle session must log in again (default 1800)\n"
        "  --session-keep S     seconds after which an unseen session is removed (default 86400, at least\n"
        "                       the idle time)\n"
        "  --request-deadline S seconds a connection has to send its whole request (default 20)\n"
        "  --reply-deadline S   seconds a connection has to take a whole reply, a file included (default 300)\n"
        "  --directory-size N   companies of the demo directory, generated when it is empty (default 200000)\n"
        "  --smtp-relay H:P     also hand every delivered mail to this SMTP relay (plain SMTP, no login)\n"
        "  --search-results N   rows one search keeps, its first ones (default 20000)\n"
        "  --search-results-per-account N\n"
        "                       rows an account keeps over its searches; its oldest go first (default 100000)\n"
        "  --search-keep S      seconds a search result is kept (default 86400)\n"
        "  --delivery-rate N    deliver at most N messages a second (default 0: as fast as it goes)\n"
        "  --public-address H:P where clients and mail recipients reach this service through a proxy or\n"
        "                       load balancer: named at login and in answer links (default: --listen)\n"
        "  --test-clock         tests only: POST /test/clock?advance=SECONDS moves the service's clock\n"
        "Timed campaigns (a TIMING day) are delivered from the start of that day in the service's local\n"
        "time zone (the TZ of its environment); until then the sender may cancel them with a full refund.\n");
    return 2;
}

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:8086" gives the
// host "::1" and port 8086. The options change only when the whole text is valid.
bool parseListen(const std::string& text, Options& options)
{
    const size_t colon = text.rfind(':');
    // A colon at position 0 means an empty host, so ":8086" is refused.
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    // The brackets only separate an IPv6 address from its port and are dropped here; main puts
    // them back when it builds the address to show.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    // The size test catches "host:", where strtol reads nothing, returns 0 and leaves end at the
    // terminator, which would otherwise pass as port 0.
    if (*end != '\0' || port < 0 || port > 65535 || colon + 1 == text.size())
        return false;
    options.host = host;
    options.port = int(port);
    return true;
}

// On false the caller prints *problem, so the text must outlive this function: it is a literal, a
// static string, or null for a plain request for help. The options may be half filled by then and
// must not be used.
bool parseArguments(int argc, char** argv, Options& options, const char** problem)
{
    bool haveListen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i along, so the value is not read again as an argument of its own; null when the
        // argument is the last one.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--listen") {
            const char* value = next();
            if (!value || !parseListen(value, options)) {
                *problem = "--listen needs HOST:PORT";
                return false;
            }
            haveListen = true;
        } else if (arg == "--data") {
            const char* value = next();
            if (!value || !*value) {
                *problem = "--data needs a folder";
                return false;
            }
            options.dataDir = value;
        } else if (arg == "--database") {
            const char* value = next();
            if (!value || !Database::isServerLocation(value)) {
                *problem = "--database needs a postgresql:// URI";
                return false;
            }
            options.database = value;
        } else if (arg == "--copy-to") {
            const char* value = next();
            if (!value || !Database::isServerLocation(value)) {
                *problem = "--copy-to needs a postgresql:// URI";
                return false;
            }
            options.copyTo = value;
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--demo-empty-book") {
            options.demoBook = false;
        } else if (arg == "--session-idle" || arg == "--session-keep" || arg == "--request-deadline"
            || arg == "--reply-deadline") {
            const char* value = next();
            char* end = nullptr;
            const long long seconds = value ? std::strtoll(value, &end, 10) : -1;
            // The null test must come first: without a value strtoll never ran and end is still
            // null. An empty value parses as 0 and falls to the lower bound. The upper bound of
            // ten years is 315,360,000 seconds, so the later multiplication by 1000 cannot
            // overflow.
            if (!value || *end != '\0' || seconds <= 0 || seconds > 10LL * 365 * 24 * 3600) {
                // Static because *problem keeps pointing into it after the return.
                static std::string message;
                message = arg + " needs a number of seconds above 0";
                *problem = message.c_str();
                return false;
            }
            (arg == "--session-idle"       ? options.sessionIdleSeconds
                : arg == "--session-keep"     ? options.sessionKeepSeconds
                : arg == "--reply-deadline"   ? options.replyDeadlineSeconds
                                              : options.requestDeadlineSeconds)
                = seconds;
        } else if (arg == "--directory-size") {
            const char* value = next();
            char* end = nullptr;
            const long long size = value ? std::strtoll(value, &end, 10) : -1;
            // Unlike the options in seconds, 0 is accepted here.
            if (!value || *end != '\0' || size < 0) {
                *problem = "--directory-size needs a number of companies";
                return false;
            }
            options.directorySize = size;
        } else if (arg == "--search-results" || arg == "--search-results-per-account" || arg == "--search-keep") {
            const char* value = next();
            char* end = nullptr;
            const long long number = value ? std::strtoll(value, &end, 10) : -1;
            // At most 1,000,000,000, so even the --search-keep value still fits easily once it is
            // multiplied by 1000.
            if (!value || *end != '\0' || number <= 0 || number > 1000LL * 1000 * 1000) {
                static std::string message;
                message = arg + " needs a number above 0";
                *problem = message.c_str();
                return false;
            }
            // --search-keep is turned into milliseconds at once, while the session times stay in
            // seconds until main copies them into the settings.
            if (arg == "--search-results")
                options.search.resultsPerSearch = number;
            else if (arg == "--search-results-per-account")
                options.search.resultsPerAccount = number;
            else
                options.search.keepMs = number * 1000;
        } else if (arg == "--smtp-relay") {
            const char* value = next();
            if (!value || !validRelayAddress(value)) {
                *problem = "--smtp-relay needs HOST:PORT";
                return false;
            }
            options.smtpRelay = value;
        } else if (arg == "--public-address") {
            const char* value = next();
            if (!value || !validRelayAddress(value)) {
                *problem = "--public-address needs HOST:PORT";
                return false;
            }
            options.publicAddress = value;
        } else if (arg == "--test-clock") {
            options.testClock = true;
        } else if (arg == "--delivery-rate") {
            const char* value = next();
            char* end = nullptr;
            options.deliveryRate = value ? std::strtoll(value, &end, 10) : -1;
            // A value out of range is already stored at this point, but the false return ends the
            // program before it is used. The limit of 1,000,000 also lets main narrow the rate to
            // int without loss.
            if (!value || *end || options.deliveryRate < 0 || options.deliveryRate > 1000000) {
                *problem = "--delivery-rate needs a number of messages a second";
                return false;
            }
        } else if (arg == "--help" || arg == "-h") {
            *problem = nullptr;
            // The null problem set above tells usage to print the help alone.
            return false;
        } else {
            *problem = "unknown argument";
            return false;
        }
    }
    // A copy needs no address to listen on. --copy-to without --data falls through to the check
    // below and is refused there.
    if (!options.copyTo.empty() && !options.dataDir.empty())
        return true;
    if (!haveListen || options.dataDir.empty()) {
        *problem = "--listen and --data are required";
        return false;
    }
    return true;
}

// Sixteen characters from libsodium's random generator, which needs sodium_init to have run. The
// alphabet leaves out l, o, I, O, 0 and 1, which are easily misread when a password is typed from
// a file.
std::string randomPassword()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string password;
    // sizeof counts the terminating null of the alphabet, so one is taken off; otherwise a null
    // byte could end up in the password.
    for (int i = 0; i < 16; ++i)
        password += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return password;
}

// Owner-only file, written once; false when it could not be written.
bool writeSecretFile(const std::string& path, const std::string& text)
{
    // The mode given to open counts only when the file is created; the fchmod that follows narrows
    // a file that was there before with wider rights.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    const std::string line = text + "\n";
    // A short write counts as a failure too, as half a password is of no use.
    const bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    // close stands first in the expression so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

// Creates the account first and adds the rest only when it is new, so starting again with --demo
// leaves an existing demo account as it is.
void seedDemo(Service& service, const Options& options)
{
    AccountSeed seed;
    seed.userId = "demo";
    seed.companyName = "青岛海帆贸易有限公司";
    // Money is counted in ten-thousandths: 500'0000 units are 500 yuan, a mail at 500 units costs
    // 0.05, an SMS at 1000 costs 0.10, and the two fax prices are 0.30 and 0.60.
    seed.amount = wire::Money::fromUnits(500'0000);
    seed.mailPrice = wire::Money::fromUnits(500);
    seed.msgPrice = wire::Money::fromUnits(1000);
    seed.faxLocalPrice = wire::Money::fromUnits(3000);
    seed.faxLongPrice = wire::Money::fromUnits(6000);
    seed.pageMaxCount = 50;
    seed.noSearchConfig = "公司,有限公司,中国";
    const char* fromEnvironment = std::getenv("QUILLMARCH_DEMO_PASSWORD");
    // A variable that is set but empty counts as missing, so the account never gets an empty
    // password from it.
    const bool generated = !fromEnvironment || !*fromEnvironment;
    seed.password = generated ? randomPassword() : std::string(fromEnvironment);
    // When the account is there already, a password generated above is dropped and
    // demo-password.txt is not touched, so the file does not come to disagree with the account.
    if (!createAccount(service, seed)) {
        std::printf("demo account \"demo\" already present\n");
        return;
    }
    if (options.demoBook)
        seedSyncDemo(service, seed.userId);
    // Must follow createAccount: it reads the balance set there and builds a history of records
    // that ends at it.
    seedAccountDemo(service, seed.userId);
    if (!generated) {
        std::printf("demo account \"demo\" created with the password from QUILLMARCH_DEMO_PASSWORD\n");
        return;
    }
    // Only a generated password is written to a file. The output names the path and not the
    // password, since output often ends up in logs.
    const std::string file = (std::filesystem::path(options.dataDir) / "demo-password.txt").string();
    if (!writeSecretFile(file, seed.password)) {
        std::fprintf(stderr, "quillmarch-service: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
        return;
    }
    std::printf("demo account \"demo\" created; its password is in %s\n", file.c_str());
}
} // namespace

// Exits with 2 for bad arguments, 1 when the service cannot start and 0 after a requested stop; a
// --copy-to run returns the status of the copy.
int main(int argc, char** argv)
{
    Options options;
    const char* problem = nullptr;
    if (!parseArguments(argc, argv, options, &problem))
        return usage(problem);
    curl_global_init(CURL_GLOBAL_DEFAULT); // before any thread uses libcurl
    // Only a negative result is a failure; libsodium returns 1 when it was initialized before.
    // randomPassword depends on this call.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "quillmarch-service: libsodium cannot start\n");
        return 1;
    }
    registerOlderDataUpgrades();

    // SIGTERM and SIGINT are taken by one waiting thread that stops the server.
    sigset_t stopSignals;
    // Blocked before this function starts any thread, because new threads inherit the mask. A
    // thread with these signals unblocked could receive one and end the process by the default
    // action, instead of leaving it to the sigwait below.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the other side has closed then fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Request-sized buffers (up to 16 MB) go straight back to the system when freed, instead of
    // raising glibc's threshold and staying in the heap after each large request. Reply-sized
    // ones (a page of rows is a few MB) stay in the heap for the next reply: mapped afresh,
    // each would be faulted in page by page.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // Up to 16 MB of free memory may stay at the top of the heap before glibc gives it back.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);

    // Leaves before the data folder is created or the server is set up. The source is the SQLite
    // file in the data folder, even when --database was given as well.
    if (!options.copyTo.empty())
        return copyToPostgres((std::filesystem::path(options.dataDir) / "service.db").string(), options.copyTo);
    std::error_code ec;
    std::filesystem::create_directories(options.dataDir, ec);
    ::chmod(options.dataDir.c_str(), 0700);
    try {
        // Kept as text because serveReceipts and startDeliveries below are given the location and
        // not db.
        const std::string location = options.database.empty()
            ? (std::filesystem::path(options.dataDir) / "service.db").string()
            : options.database;
        Database db(location);
        RateLimits rateLimits;
        // db and rateLimits are declared before the service, the server and the dispatcher, so
        // they are destroyed after them. The settings start empty and are filled below, up to the
        // address after the bind.
        Service service {db, {}, rateLimits};
        service.settings.dataDir = options.dataDir;
        service.settings.sessionIdleMs = options.sessionIdleSeconds * 1000;
        service.settings.smtpRelay = options.smtpRelay;
        service.settings.deliveryRate = int(options.deliveryRate);
        // A session must not be removed before it can even count as idle: with --session-idle 7200
        // and --session-keep 3600, 7200 seconds are used.
        service.settings.sessionKeepMs = std::max(options.sessionKeepSeconds, options.sessionIdleSeconds) * 1000;
        if (options.demo) {
            seedDemo(service, options);
            const auto started = std::chrono::steady_clock::now();
            // Returns how many companies were added; with 0 there is nothing to report and no
            // memory to give back.
            const long long added = seedDirectory(db, options.directorySize);
            if (added > 0) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
                std::printf("company directory: %lld companies generated in %lld ms\n", added, (long long)ms.count());
                // What building it took (page cache, freed heap) goes back to the system.
                db.releaseMemory();
                malloc_trim(0);
            }
        }

        // Started before the port is bound, so it runs by the time the first request arrives, and
        // stopped only after the serving thread has ended.
        startBackgroundSearches(db, options.search);

        ServerLimits limits;
        limits.requestDeadline = std::chrono::seconds(options.requestDeadlineSeconds);
        limits.replyDeadline = std::chrono::seconds(options.replyDeadlineSeconds);
        GuardedServer server(limits);
        Dispatcher dispatcher(service);
        // The HTTP status is 200 whatever the outcome, as the reply document carries its own
        // RESULT_FLAG. A missing mode reaches the dispatcher as an empty string. The handler
        // refers to the local dispatcher, so the serving thread has to be joined before this scope
        // ends.
        server.Post("/relay", [&](const httplib::Request& req, httplib::Response& res) {
            const std::string mode = req.has_param("mode") ? req.get_param_value("mode") : std::string();
            res.status = 200;
            res.body = dispatcher.handle(mode, req.body, req.remote_addr); // a page of rows is megabytes: moved, not copied
            res.set_header("Content-Type", "text/xml; charset=GBK");
        });
        serveDownloadHost(server, options.dataDir);
        // Without --test-clock the route is not registered at all.
        if (options.testClock) {
            server.Post("/test/clock", [](const httplib::Request& req, httplib::Response& res) {
                const std::string text = req.has_param("advance") ? req.get_param_value("advance") : std::string();
                char* end = nullptr;
                const long long seconds = std::strtoll(text.c_str(), &end, 10);
                // The test for empty text is needed because strtoll turns "" into 0 and stops at
                // the terminator. An explicit 0 is allowed and just reads the clock; negative
                // values are refused, since the clock only moves forward.
                if (text.empty() || *end != '\0' || seconds < 0 || seconds > 10LL * 365 * 24 * 3600) {
                    res.status = 400;
                    return;
                }
                // The clock moves before the wake-up, so that the deliveries look for due
                // campaigns at the new time.
                wire::advanceClock(seconds * 1000);
                wakeDeliveries(); // a timed campaign's day may have come
                res.status = 200;
                res.set_content(wire::nowText(), "text/plain");
            });
        }
        serveReceipts(server, location);

        // The result is the port really bound, which differs from options.port when that is 0.
        const int port = server.bindTo(options.host, options.port);
        if (port < 0) {
            // Copied at once, before the calls that print the message can change errno. A value of
            // 0 means the bind failed without a system error and gets a text of its own below.
            const int error = errno;
            std::fprintf(stderr, "quillmarch-service: cannot listen on %s:%d: %s\n", options.host.c_str(), options.port,
                error == EADDRINUSE ? "address already in use (is another service running there?)"
                    : error          ? std::strerror(error)
                                     : "address not available");
            return 1;
        }
        const bool ipv6 = options.host.find(':') != std::string::npos;
        // Possible only after the bind, when the port is known. An IPv6 host gets its brackets
        // back: "::1" with port 8086 becomes "[::1]:8086".
        service.settings.address = (ipv6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(port);
        // Keeps the real address for the "listening on" line, as a public address may replace the
        // one in the settings next.
        const std::string listening = service.settings.address;
        if (!options.publicAddress.empty())
            service.settings.address = options.publicAddress;
        service.settings.publicAddress = service.settings.address;
        // Campaigns queued before a stop (or a crash) are delivered from the start.
        startDeliveries(location, service.settings);

        // The server runs on its own thread; this one waits for SIGTERM/SIGINT. The socket listens
        // already, so a request sent right after "listening" waits in its queue.
        const pthread_t mainThread = pthread_self();
        // Written by this thread and read by the serving one, hence atomic. It tells a requested
        // stop from a server that ended by itself.
        std::atomic<bool> stopping {false};
        // The signal sent here is blocked in the main thread, so it stays pending and is not lost
        // if serve returns before sigwait has been reached.
        std::thread serving([&] {
            server.serve();
            if (!stopping)
                pthread_kill(mainThread, SIGTERM); // wakes the wait below when serving ends on its own
        });
        std::printf("quillmarch-service listening on %s (%u workers)\n", listening.c_str(),
            server.workerCount());
        // Output to a pipe or file is buffered in blocks, so without the flush a program that
        // started the service would not see this line, which also names the port chosen for port
        // 0.
        std::fflush(stdout);
        int signal = 0;
        // Returns for either signal; which one it was makes no difference.
        sigwait(&stopSignals, &signal);
        // Must come before stopServing, or the serving thread would see serve return and send a
        // needless SIGTERM.
        stopping = true;
        server.stopServing();
        // After the join the server no longer runs, so the searches and deliveries are stopped
        // when no request can ask for them. Destroying a std::thread that was not joined would
        // also end the process.
        serving.join();
        stopBackgroundSearches();
        stopDeliveries();
        std::printf("quillmarch-service stopped\n");
        return 0;
    } catch (const std::exception& e) {
        // Takes what is thrown while the database is opened, seeded or served from this thread,
        // such as a DbFailure, and turns it into one line and status 1.
        std::fprintf(stderr, "quillmarch-service: %s\n", e.what());
        return 1;
    }
}
