// The gateway library: carries one request document to the service over HTTP(S) and hands
// back the reply document. Loaded and unloaded by the client for every call.
#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The version marker the updater reads from the file's bytes.
extern "C" __attribute__((used, visibility("hidden"))) const char qm_version_marker[] = "QMVERSION:" QM_VERSION_TEXT;

#define POSTBRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The connect limit runs inside the total limit, which covers the whole transfer.
constexpr long kDefaultConnectMs = 10'000;
constexpr long kDefaultTotalMs = 60'000;
constexpr curl_off_t kDefaultMaxReply = 32 * 1024 * 1024;
// A peer that trickles fewer bytes than this per second for kLowSpeedSeconds is given up.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 30;

// Reads a positive decimal number from the environment. Unset, empty, zero, negative or partly
// numeric text such as "30s" gives the fallback, so a bad setting cannot turn a limit into 0,
// which libcurl would take as its own default or as no limit.
long long envNumber(const char* name, long long fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value <= 0)
        return fallback;
    return value;
}

void report(const std::string& message)
{
    // No request content here: it carries the user's credentials.
    std::fprintf(stderr, "Postbridge: %s\n", message.c_str());
}

// "host:port" or "http(s)://host:port[/]" -> "<scheme>://host:port/relay?mode=N"; "" when the
// address holds anything that could bend the URL (spaces, controls, '?', '#', '@', a path).
std::string relayUrl(const char* address, int32_t mode)
{
    std::string text(address ? address : "");
    std::string scheme = "http://";
    if (text.compare(0, 8, "https://") == 0) {
        scheme = "https://";
        text.erase(0, 8);
    } else if (text.compare(0, 7, "http://") == 0) {
        text.erase(0, 7);
    }
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return {};
    // The brackets are let through for IPv6 addresses such as "[::1]:8080". A slash left inside
    // the text means a path and is refused.
    for (const unsigned char c : text) {
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_'))
            return {};
    }
    return scheme + text + "/relay?mode=" + std::to_string(mode);
}

// Collects the reply during one transfer; tooLarge records that collect stopped it, which libcurl
// reports only as a general write error.
struct Sink {
    std::string data;
    size_t limit = 0;
    bool tooLarge = false;
};

// libcurl may call this many times for one reply. The limit is tested before appending, so data
// never grows past it.
size_t collect(char* ptr, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->data.size() + bytes > sink->limit) {
        sink->tooLarge = true;
        return 0; // aborts the transfer
    }
    sink->data.append(ptr, bytes);
    return bytes;
}

// Runs one blocking POST and returns a malloc'ed, NUL-terminated reply, or null on failure or an
// empty reply. Each call has its own handle and sink, so concurrent calls share no transfer state.
char* relay(const char* request, const char* address, int32_t mode)
{
    if (!request) {
        report("no request");
        return nullptr;
    }
    const std::string url = relayUrl(address, mode);
    if (url.empty()) {
        report(std::string("unusable service address \"") + (address ? address : "") + "\"");
        return nullptr;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        report("cannot start the HTTP client");
        return nullptr;
    }
    Sink sink;
    sink.limit = size_t(envNumber("POSTBRIDGE_MAX_REPLY", kDefaultMaxReply));
    const long long totalMs = envNumber("POSTBRIDGE_TIMEOUT_MS", kDefaultTotalMs);
    const long long connectMs = envNumber("POSTBRIDGE_CONNECT_TIMEOUT_MS", kDefaultConnectMs);
    const long lowSpeedSeconds = long(envNumber("POSTBRIDGE_LOW_SPEED_SECONDS", kLowSpeedSeconds));

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=GBK");
    // An empty value removes the header. Otherwise libcurl may ask for "100 Continue" on larger
    // bodies and wait for an answer before sending them.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed, so the request goes to the given address only; a 3xx reply ends
    // at the status test below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // called from several threads
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the request must stay unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(std::strlen(request)));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(totalMs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
    // Refuses early when the server announces a larger size; collect enforces the same limit for
    // replies sent without a length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(sink.limit));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A private certificate authority (a company's own service) may be added; verification
    // itself is never switched off.
    if (const char* caFile = std::getenv("POSTBRIDGE_CA_FILE"); caFile && *caFile)
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // The status belongs to the handle and has to be read before the cleanup; the header list may
    // be freed only once the transfer is over.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // Tested before the general error, so that the message names the size limit and not a write
    // failure.
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        report("reply larger than " + std::to_string(sink.limit) + " bytes from " + url);
        return nullptr;
    }
    if (code != CURLE_OK) {
        report(std::string(curl_easy_strerror(code)) + " (" + url + ")");
        return nullptr;
    }
    if (status != 200) {
        report("HTTP status " + std::to_string(status) + " from " + url);
        return nullptr;
    }
    // An empty body gives null without a message, unlike the other failures.
    if (sink.data.empty())
        return nullptr;
    // The reply travels as a C string, so a NUL inside it would silently cut the document short
    // for the caller.
    if (sink.data.find('\0') != std::string::npos) {
        report("reply holds a NUL byte (" + url + ")");
        return nullptr;
    }
    char* reply = static_cast<char*>(std::malloc(sink.data.size() + 1));
    if (!reply) {
        report("out of memory");
        return nullptr;
    }
    // The extra byte copies the terminating NUL that std::string keeps after its data.
    std::memcpy(reply, sink.data.data(), sink.data.size() + 1);
    return reply;
}
} // namespace

// Sets *reply to null before any work, so the caller can test it after every outcome. A non-null
// reply belongs to the caller, who hands it back to PostbridgeFree.
POSTBRIDGE_EXPORT void RelayXml(char** reply, const char* request, const char* address, int32_t mode)
{
    if (!reply)
        return;
    *reply = nullptr;
    try {
        *reply = relay(request, address, mode);
    } catch (...) {
        // No C++ exception may leave through this C interface; a failed allocation ends here as a
        // null reply.
        report("unexpected failure");
        *reply = nullptr;
    }
}

// Frees in the same library that called malloc, so the caller need not share its allocator. Null
// is allowed.
POSTBRIDGE_EXPORT void PostbridgeFree(char* text)
{
    std::free(text);
}
