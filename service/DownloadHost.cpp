/*
 * Registers a callback that checks a requested name, the file's size and the number of running
 * transfers before it hands the server an open stream, together with a token that frees the
 * transfer's place once the answer is dropped.
 */
#include "DownloadHost.h"

#include "GuardedServer.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {
constexpr std::uintmax_t kMaxFileBytes = 256u * 1024 * 1024;

// A plain file name: no folder part, no "..", nothing hidden, nothing escaped.
bool plainName(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.size() > 255)
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c == '%' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}
} // namespace

void serveDownloadHost(GuardedServer& server, const std::string& dataDir, unsigned maxTransfers)
{
    const std::filesystem::path folder = std::filesystem::path(dataDir) / "UploadFiles";
    auto running = std::make_shared<std::atomic<unsigned>>(0);
    server.streamFilesUnder("/QuillmarchApp/UploadFiles/", [folder, running, maxTransfers](const std::string& name) {
        StreamedFile answer;
        std::error_code ec;
        const std::filesystem::path file = folder / name;
        // The name is tested first, so a refused one never reaches the disk.
        if (!plainName(name) || !std::filesystem::is_regular_file(file, ec))
            return answer;
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        if (ec || size > kMaxFileBytes)
            return answer;
        // fetch_add gives the count before this request: with a limit of 2 the third caller sees
        // 2, takes its own count back and gets 503.
        if (running->fetch_add(1) >= maxTransfers) {
            --*running;
            answer.status = 503;
            answer.extraHeaders = "Retry-After: 5\r\n";
            return answer;
        }
        // The deleter runs even for a null pointer, so the place is also given back on the 500
        // path below.
        answer.hold = std::shared_ptr<void>(nullptr, [running](void*) { --*running; });
        auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
        if (!*in) {
            answer.status = 500;
            return answer;
        }
        answer.status = 200;
        answer.size = size;
        answer.in = std::move(in);
        return answer;
    });
}
