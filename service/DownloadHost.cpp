#include "DownloadHost.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
constexpr std::uintmax_t kMaxFileBytes = 256u * 1024 * 1024;

// A plain file name: no folder part, no "..", nothing hidden.
bool plainName(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.size() > 255)
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}
} // namespace

void serveDownloadHost(httplib::Server& server, const std::string& dataDir)
{
    const std::filesystem::path folder = std::filesystem::path(dataDir) / "UploadFiles";
    server.Get(R"(/QuillmarchApp/UploadFiles/([^/]+))", [folder](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        std::error_code ec;
        const std::filesystem::path file = folder / name;
        if (!plainName(name) || !std::filesystem::is_regular_file(file, ec)
            || std::filesystem::file_size(file, ec) > kMaxFileBytes) {
            res.status = 404;
            return;
        }
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in.good() && !in.eof()) {
            res.status = 500;
            return;
        }
        res.status = 200;
        res.set_content(bytes.str(), "application/octet-stream");
    });
}
