#pragma once
// Routes one relay request to the handler of its mode and always produces a reply document.
#include "Service.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

class Dispatcher {
public:
    explicit Dispatcher(Service& service);
    ~Dispatcher();
    // The GBK reply body for a relay request with the raw "mode" query value and body.
    std::string handle(const std::string& modeText, const std::string& body, const std::string& peer = {});

private:
    Database& connectionOfThisThread();

    Service& m_service;
    // Handlers run at once, each worker thread on its own connection to this file; SQLite
    // serialises the writes. "" (a database only in memory): one handler at a time on the
    // service's own connection.
    std::string m_file;
    std::mutex m_lock; // guards m_connections; with no file, every handler
    std::unordered_map<std::thread::id, std::unique_ptr<Database>> m_connections;
};
