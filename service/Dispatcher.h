#pragma once
// Routes one relay request to the handler of its mode and always produces a reply document.
#include "Service.h"

#include <mutex>
#include <string>

class Dispatcher {
public:
    explicit Dispatcher(Service& service);
    // The GBK reply body for a relay request with the raw "mode" query value and body.
    std::string handle(const std::string& modeText, const std::string& body, const std::string& peer = {});

private:
    Service& m_service;
    std::mutex m_lock; // one handler at a time on the one database connection
};
