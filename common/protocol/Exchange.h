#pragma once
// The exchange pattern every sender follows: build, debug copy, busy notice, call, parse,
// result flag, message. Also the request headers, the password digest, the result codes and
// the silent re-login after an expired session.
#include "XmlMessage.h"

#include <QString>
#include <optional>

// MD5 of the text's GBK bytes (UTF-8 for a text GBK cannot hold), 32 lower-case hex digits.
QString md5Hex(const QString& text);

// The text with the secrets of a session masked ("******"): the digest of `password`, the
// text of *PASSWORD* elements, the publishing URL's "userpass" query value, and `password`
// where it stands as a value of its own (not inside a word, number or address).
QString maskSecretsIn(const QString& text, const QString& password);

// Identifies this computer to the service; stable across runs. Derived from the machine id
// through a one-way hash, so it does not disclose the id itself.
QString servicesId();

enum class HeaderKind {
    Login,    // USER_ID, SERVICES_ID (both login steps)
    Register, // USER_ID, SERVICES_ID
    UserOnly, // USER_ID (password reminder)
    Logout,   // USER_ID, SESSION_ID (the session the logout ends)
    Session,  // USER_ID, SESSION_ID (every other request after login)
};

// Adds the root "QUILLMARCH" and the HEADER of that kind. The user and session default to the
// shared session record; the login passes the entered ID and the shell's record its session.
void beginRequest(XmlMessage& xml, HeaderKind kind, const QString& userId = {}, const QString& sessionId = {});

// The text of a result code. "ERROR_SESSION_OUT_LOGIN" runs the silent re-login and gives "".
// Unless `silent`, the text is shown in an Error dialog before it is returned.
QString resultCodeText(const QString& code, bool silent);
// The dictionary alone: no dialog, no re-login.
QString resultCodeMessage(const QString& code);
inline constexpr char16_t kSessionOutCode[] = u"ERROR_SESSION_OUT_LOGIN";

// Sends the mode-23 re-login for the shared session record to its service. The reply is not
// read. False when the request could not be sent (also logged in SYS_LOG).
bool reLogin();

// Whether the session's DEBUG_MODE asks for copies of requests / of replies. Some replies are
// kept in test mode (1) too, others with 2 only.
// Without `debugMode`: the shared session record's DEBUG_MODE.
bool debugSavesRequests(std::optional<int> debugMode = std::nullopt);
bool debugSavesReplies(bool alsoInTestMode, std::optional<int> debugMode = std::nullopt);
// Saves a copy of the document under appPath() + "XML/" + area + "/" + file, with every
// password element, the session's password and its MD5 replaced by asterisks.
void saveDebugCopy(const XmlMessage& xml, const QString& area, const QString& file);
// The document's text with the secrets masked as in the debug copies.
QString maskedXml(const XmlMessage& xml);

struct Exchange {
    int mode = 0;
    QString address;          // empty: the shared session record's SERVICE_ADDRESS
    QString busyText;         // shown while the user waits; empty: no notice
    QString debugArea;        // folder under "XML/"
    QString requestFile;      // debug copy of the request; empty: none
    QString replyFile;        // debug copy of the reply; empty: none
    bool replyInTestMode = true; // reply copy also with DEBUG_MODE 1, not only 2
    bool checkResult = true;  // test BODY.RESULT_DETAIL.RESULT_FLAG
    bool silent = false;      // show nothing (worker threads); the message is returned
    std::optional<int> debugMode; // unset: the shared session record's (the login passes the shell's)
};

struct ExchangeResult {
    bool ok = false;          // reply parsed and (when checked) RESULT_FLAG was "SUCCESS"
    bool replied = false;     // a reply document was parsed
    bool cancelled = false;   // the person stopped waiting (the request may still arrive)
    QString resultFlag;
    QString message;          // why it failed, as shown to the user ("" for an expired session);
                              // the technical detail is in SYS_LOG
};

// What the person reads when the service could not be reached, or did not answer readably.
inline constexpr char16_t kUnreachableText[] = u"无法连接服务器，请检查网络连接后重试";
inline constexpr char16_t kCancelledText[] = u"已停止等待服务器应答";
inline constexpr char16_t kUnreadableReplyText[] = u"服务器的应答无法读取，请稍后重试";

// One message for a failed send whose data stays on this computer and goes up later: what
// happened, then `kept` ("客户已保存在本机") and when it is sent.
QString keptLocallyText(const ExchangeResult& result, const QString& kept);

// Runs one exchange with the request built in `xml`; afterwards `xml` holds the reply. On a
// failure the message is shown in an Error dialog unless `silent`.
ExchangeResult runExchange(XmlMessage& xml, const Exchange& how);

// Result flag path of every reply.
inline constexpr char16_t kResultFlagPath[] = u"BODY.RESULT_DETAIL.RESULT_FLAG";
