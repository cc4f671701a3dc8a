#pragma once
// The download host: the version list, the program files and their signatures of the release
// folder <data>/UploadFiles, at /QuillmarchApp/UploadFiles/<name>.
#include <string>

namespace httplib {
class Server;
}

void serveDownloadHost(httplib::Server& server, const std::string& dataDir);
