#pragma once
// Turns a stored mail campaign into one MIME message per recipient (GMime): the HTML body with
// its pictures as related parts, the attachments, headers encoded for their character set.
#include <string>
#include <vector>

struct MailFile {
    std::string name; // file name without folder
    std::string bytes;
};

struct MailDraft {
    std::string fromName;
    std::string fromAddress;
    std::string subject; // UTF-8
    std::string html;    // UTF-8; pictures as "data:" URIs become related parts
    std::vector<MailFile> attachments;
};

// The message for one recipient as RFC 5322 bytes; empty when it cannot be built.
std::string buildMimeMessage(const MailDraft& draft, const std::string& to);
