#pragma once
// Hands finished MIME messages to an SMTP relay (libcurl), one connection kept for a campaign.
#include <string>

class SmtpRelay {
public:
    // `hostPort` as given to --smtp-relay: HOST:PORT, an IPv6 host in brackets.
    explicit SmtpRelay(const std::string& hostPort);
    ~SmtpRelay();
    SmtpRelay(const SmtpRelay&) = delete;
    SmtpRelay& operator=(const SmtpRelay&) = delete;

    // "" when the relay accepted the message (`head`, `body`, then `tail`) for `to`; otherwise
    // why not. Once the relay cannot be reached, later messages fail with the same reason without
    // another attempt.
    std::string send(const std::string& from, const std::string& to, const std::string& head, const std::string& body,
        const std::string& tail);

private:
    void* m_curl = nullptr;
    std::string m_url;
    std::string m_unreachable;
};

// Whether HOST:PORT is well formed for --smtp-relay (port 1-65535).
bool validRelayAddress(const std::string& hostPort);
