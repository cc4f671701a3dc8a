/*
 * Turns a mode text and a request body into one reply text: it parses both, looks the mode up in a
 * fixed table, checks the session where the table asks for it and calls the mode's handler. An
 * exception from the session check or a handler becomes a ProgramException reply. With a database
 * file each calling thread works on a connection of its own; without one, requests take turns
 * under m_lock on the service's connection.
 */
#include "Dispatcher.h"
#include "modes/AccountModes.h"
#include "modes/CampaignHistory.h"
#include "modes/Campaigns.h"
#include "modes/Modes.h"
#include "modes/ProfileModes.h"
#include "modes/Search.h"
#include "modes/SettingsModes.h"
#include "modes/Suppression.h"
#include "modes/Sync.h"
#include "modes/TestSend.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

namespace {
using Handler = wire::Reply (*)(Service&, const wire::Request&);

struct ModeEntry {
    int mode;
    Handler handler; // nullptr: known mode, not served by this service yet
    bool needsSession;
};

// Every gateway mode. Login, password reminder and registration come without a session.
const ModeEntry kModes[] = {
    {0, handleChangePassword, true},
    {1, handleNews, true},
    {2, handleLogin, false},
    {3, handleCampaignSubmit, true},
    {6, handleDownloadClients, true},
    {7, handleSaveProfile, true},
    {8, handleDownloadRecipients, true},
    {9, handlePasswordReminder, false},
    {10, handleLogout, false}, // checks its session itself: an idle one may still log out
    {11, handleUploadChanged, true},
    {12, handleUploadDeleted, true},
    {14, handleUploadNew, true},
    {15, handleRegister, false},
    {16, handleMailAttachments, true},
    {17, handleMailHistory, true},
    {18, handleSmsHistory, true},
    {19, handleFaxHistory, true},
    {20, handleOpportunityHistory, true},
    {21, handleRechargeRecords, true},
    {22, handleExpenseRecords, true},
    {23, handleReLogin, false}, // revives an idle session: checks it itself
    {25, handleUserData, true},
    {26, handleCompanySearch, true},
    {27, handleOpportunitySearch, true},
    {28, handleCampaignCancel, true},
    {29, handleSuppression, true},
    {30, handleTestSend, true},
};

// Written by hand rather than through wire::Reply, since it stands in for a reply whose
// serialisation has just failed.
std::string fallback(const char* flag)
{
    // Plain ASCII: always representable.
    return std::string(R"(<?xml version="1.0" encoding="gb2312"?>)") + "\n<QUILLMARCH><HEADER /><BODY><RESULT_DETAIL><RESULT_FLAG>"
        + flag + "</RESULT_FLAG></RESULT_DETAIL></BODY></QUILLMARCH>\n";
}

std::string finish(const wire::Reply& reply)
{
    if (std::optional<std::string> bytes = reply.serialize())
        return std::move(*bytes);
    std::fprintf(stderr, "quillmarch-service: a reply holds text without a GBK form\n");
    return fallback(code::ProgramException);
}

// The whole text has to be a number: "3" passes, while "3x", " 3", "" and a value too big for an
// int fail. "-1" passes here and is turned away later because no table entry has it.
bool parseMode(const std::string& text, int& mode)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, mode);
    return error == std::errc() && end == last && !text.empty();
}
} // namespace

Dispatcher::Dispatcher(Service& service)
    : m_service(service)
{
    // A database only in memory has no location another connection could open.
    if (!service.db.location().empty() && service.db.location() != ":memory:")
        m_file = service.db.location();
}

Dispatcher::~Dispatcher() = default;

Database& Dispatcher::connectionOfThisThread()
{
    std::lock_guard guard(m_lock);
    // A thread's first call creates an empty slot, filled just below. The lock covers only the
    // map; the returned reference outlives it because the map holds pointers and its entries are
    // not erased here.
    std::unique_ptr<Database>& connection = m_connections[std::this_thread::get_id()];
    if (!connection)
        connection = std::make_unique<Database>(m_file);
    return *connection;
}

std::string Dispatcher::handle(const std::string& modeText, const std::string& body, const std::string& peer)
{
    wire::Request request;
    request.peer = peer;
    if (!parseMode(modeText, request.mode) || !wire::parseRequest(body, request))
        return finish(wire::Reply(code::NoRequest));
    const ModeEntry* entry = nullptr;
    for (const ModeEntry& candidate : kModes) {
        if (candidate.mode == request.mode)
            entry = &candidate;
    }
    // The table has gaps, so a well-formed number such as 4 gets the same reply as an unreadable
    // request.
    if (!entry)
        return finish(wire::Reply(code::NoRequest));

    std::unique_lock<std::mutex> serial;
    std::optional<Service> own;
    try {
        // The two branches must stay apart: connectionOfThisThread() locks m_lock too, and one
        // thread may not lock a std::mutex twice. The lock taken here is held until handle()
        // returns.
        if (m_file.empty())
            serial = std::unique_lock(m_lock);
        else
            own.emplace(Service {connectionOfThisThread(), m_service.settings, m_service.limits});
        Service& service = own ? *own : m_service;
        // A thread's connection outlives the request, so the account is set anew before the
        // session check and the handler run.
        service.db.setAccount(request.userId);
        if (entry->needsSession) {
            const std::string refused = checkSession(service, request);
            if (!refused.empty()) {
                wire::Reply reply(refused);
                reply.header("USER_ID", request.userId);
                return finish(reply);
            }
        }
        if (!entry->handler) {
            wire::Reply reply(code::ModeNotServed);
            reply.header("USER_ID", request.userId);
            return finish(reply);
        }
        return finish(entry->handler(service, request));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillmarch-service: mode %d failed: %s\n", request.mode, e.what());
    } catch (...) {
        std::fprintf(stderr, "quillmarch-service: mode %d failed\n", request.mode);
    }
    return finish(wire::Reply(code::ProgramException));
}
