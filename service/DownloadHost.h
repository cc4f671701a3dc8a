#pragma once
// The download host: the version list, the program files and their signatures of the release
// folder <data>/UploadFiles, at /QuillmarchApp/UploadFiles/<name>.
#include <string>

class GuardedServer;

// Files are streamed from the disk in pieces under the server's reply deadline; at most
// `maxTransfers` run at once (each holds a worker until its reply is out), others are answered
// 503 with a Retry-After.
void serveDownloadHost(GuardedServer& server, const std::string& dataDir, unsigned maxTransfers = 2);
