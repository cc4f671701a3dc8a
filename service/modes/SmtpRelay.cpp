/*
 * Sends finished messages one at a time through a libcurl handle that lives as long as its
 * SmtpRelay, which lets the connection be reused. Each send checks for a remembered failure and
 * then both addresses, and readUpload feeds the three message parts to libcurl during the blocking
 * transfer. The constructor puts the host and port into the URL unchecked, so validRelayAddress
 * has to be called first.
 */
#include "SmtpRelay.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace {
// The recipient's head, the body every copy shares, the recipient's tail: read in turn, never joined.
struct Upload {
    const std::string* parts[3];
    size_t part = 0;
    size_t at = 0;
};

// Fills libcurl's buffer across part boundaries. With parts of 10, 100 and 5 bytes and room for
// 64, the calls return 64, 51 and then 0, which libcurl takes as the end. An empty part copies
// nothing and is stepped over.
size_t readUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    size_t written = 0;
    const size_t room = size * count;
    while (written < room && upload->part < 3) {
        const std::string& piece = *upload->parts[upload->part];
        const size_t n = std::min(room - written, piece.size() - upload->at);
        std::memcpy(buffer + written, piece.data() + upload->at, n);
        written += n;
        upload->at += n;
        if (upload->at == piece.size()) {
            ++upload->part;
            upload->at = 0;
        }
    }
    return written;
}

// An address that could smuggle SMTP commands or a second recipient is never sent on.
bool plainAddress(const std::string& address)
{
    if (address.empty() || address.size() > 254 || address.find('@') == std::string::npos)
        return false;
    return std::none_of(address.begin(), address.end(), [](unsigned char c) {
        return c <= ' ' || c == 127 || c == '<' || c == '>' || c == ',' || c == ';';
    });
}
} // namespace

bool validRelayAddress(const std::string& hostPort)
{
    // The last colon splits off the port, so "[::1]:25" gives host "[::1]"; "::1:25" is refused
    // below for its missing brackets.
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size())
        return false;
    const std::string host = hostPort.substr(0, colon);
    if (host.find(':') != std::string::npos && !(host.front() == '[' && host.back() == ']'))
        return false;
    if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return c <= ' ' || c == '/' || c == '@' || c == '?'; }))
        return false;
    // The end pointer exposes trailing text such as "25x"; an overflowing number saturates and
    // fails the range check.
    char* end = nullptr;
    const long port = std::strtol(hostPort.c_str() + colon + 1, &end, 10);
    return *end == '\0' && port > 0 && port <= 65535;
}

SmtpRelay::SmtpRelay(const std::string& hostPort)
    : m_curl(curl_easy_init())
    , m_url("smtp://" + hostPort)
{
}

SmtpRelay::~SmtpRelay()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

std::string SmtpRelay::send(const std::string& from, const std::string& to, const std::string& head, const std::string& body,
    const std::string& tail)
{
    if (!m_unreachable.empty())
        return m_unreachable;
    if (!m_curl)
        return "libcurl could not start";
    if (!plainAddress(to))
        return "recipient address refused";
    if (!plainAddress(from))
        return "sender address refused";
    CURL* curl = static_cast<CURL*>(m_curl);
    Upload upload {{&head, &body, &tail}};
    const std::string mailFrom = "<" + from + ">";
    // libcurl does not copy this list, so it must stay allocated until the transfer is over.
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    // Has to equal the bytes readUpload delivers.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(head.size() + body.size() + tail.size()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode result = curl_easy_perform(curl);
    // The handle outlives this call, so it must not keep pointers to the freed list or the local
    // error buffer.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(recipients);
    if (result == CURLE_OK)
        return {};
    std::string why = curl_easy_strerror(result);
    if (error[0])
        why += std::string(": ") + error;
    // These failures end all later sends on this object, including a timeout in mid-transfer.
    // Others, such as a refused recipient, leave the next message free to try.
    if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_OPERATION_TIMEDOUT)
        m_unreachable = why;
    return why;
}
