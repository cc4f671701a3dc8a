/*
 * Runs one request to the service and turns the answer into an ExchangeResult, with the helpers
 * that build headers, word result codes and mask passwords. A caller fills an XmlMessage, starting
 * with beginRequest(), and passes it to runExchange(), which sends it, parses the reply into the
 * same object and checks its result flag. A session-out code leads to reLogin(), which sends its
 * own request without runExchange(). User, session, address and debug mode come from the shared
 * loginInfo() record where the caller gives none.
 */
#include "Exchange.h"
#include "GbkCodec.h"
#include "ServiceCall.h"
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include "notify/Notifier.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <memory>

namespace {
const QString kMask = QStringLiteral("******");

void maskAttributes(pugi::xml_node node, const QString& password)
{
    for (pugi::xml_attribute attribute : node.attributes()) {
        const QString value = QString::fromUtf8(attribute.value());
        const QString masked = maskSecretsIn(value, password);
        if (masked != value)
            attribute.set_value(masked.toStdString().c_str());
    }
}

// Walks the tree in document order through parent links, without recursion: a reply nested
// however deep cannot exhaust the stack here.
void maskNode(pugi::xml_node top, const QString& password)
{
    maskAttributes(top, password);
    pugi::xml_node node = top.first_child();
    while (node) {
        bool descend = false;
        if (node.type() == pugi::node_element) {
            // USER_PASSWORD, NEW_PASSWORD, OLD_PASSWORD ...: a digest or a clear password.
            if (QString::fromUtf8(node.name()).contains(QStringLiteral("PASSWORD"), Qt::CaseInsensitive)
                && !node.text().empty()) {
                node.text().set(kMask.toStdString().c_str());
            } else {
                maskAttributes(node, password);
                descend = true;
            }
        } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            const QString value = QString::fromUtf8(node.value());
            const QString masked = maskSecretsIn(value, password);
            if (masked != value)
                node.set_value(masked.toStdString().c_str());
        }
        if (descend && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs until a node has a next sibling; reaching `top` ends the walk. With a holding b
        // and d, and b holding c, the order is a, b, c, then up to b and on to d.
        while (node != top && !node.next_sibling())
            node = node.parent();
        node = node == top ? pugi::xml_node() : node.next_sibling();
    }
}

} // namespace

QString md5Hex(const QString& text)
{
    QByteArray bytes;
    // Text that toGbk() refuses is hashed as UTF-8; plain ASCII has the same bytes, and so the
    // same digest, either way.
    if (!toGbk(text, bytes))
        bytes = text.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Works on plain text, so it also covers XML or a web address quoted inside a value: password
// elements and userpass= parameters are masked whatever they hold, `?userpass=abc&x=1` giving
// `?userpass=******&x=1`. The digest and the password itself are looked for only when `password`
// is given.
QString maskSecretsIn(const QString& text, const QString& password)
{
    static const QRegularExpression passwordElement(QStringLiteral("(<(\\w*PASSWORD\\w*)>)[^<]*(</\\2>)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression passwordQuery(QStringLiteral("((?:^|[?&])userpass=)[^&#\\s]*"),
        QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    masked.replace(passwordElement, QStringLiteral("\\1******\\3"));
    masked.replace(passwordQuery, QStringLiteral("\\1******"));
    // An empty password would make the token pattern below match between any two adjoining
    // separators.
    if (password.isEmpty())
        return masked;
    // A digest is 32 hex digits: it never matches by chance inside other text.
    masked.replace(md5Hex(password), kMask, Qt::CaseInsensitive);
    // The password itself only where it stands as a value of its own, never inside a word,
    // a number or an address.
    const QRegularExpression token(QStringLiteral("(^|[\\s\"'<>])") + QRegularExpression::escape(password)
        + QStringLiteral("(?=$|[\\s\"'<>])"));
    // The separator after the password is looked at but not consumed, so it can open the next
    // match: with password abc, `abc abc abcd` becomes `****** ****** abcd`.
    masked.replace(token, QStringLiteral("\\1******"));
    return masked;
}

// Identifies the workstation without giving out its raw machine id: the first 32 of the 64 hex
// digits of a SHA-256 over a fixed prefix and that id. Without a machine id the host name stands
// in, so the result then changes when the host is renamed. Computed once per process.
QString servicesId()
{
    static const QString id = [] {
        QByteArray machine = QSysInfo::machineUniqueId();
        if (machine.isEmpty())
            machine = QSysInfo::machineHostName().toUtf8();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArrayLiteral("Quillmarch workstation\n"));
        hash.addData(machine);
        return QString::fromLatin1(hash.result().toHex().left(32)).toUpper();
    }();
    return id;
}

// An empty `userId` or `sessionId` means the current one in loginInfo(); the kind decides whether
// the header carries the session, servicesId() or the user alone.
void beginRequest(XmlMessage& xml, HeaderKind kind, const QString& userId, const QString& sessionId)
{
    const QString user = userId.isEmpty() ? loginInfo().userId : userId;
    const QString session = sessionId.isEmpty() ? loginInfo().sessionId : sessionId;
    xml.createRootNode(QString::fromUtf16(kRootName));
    switch (kind) {
    case HeaderKind::Login:
    case HeaderKind::Register:
        xml.createHeader({QStringLiteral("USER_ID"), QStringLiteral("SERVICES_ID")}, {user, servicesId()});
        break;
    case HeaderKind::UserOnly:
        xml.createHeader({QStringLiteral("USER_ID")}, {user});
        break;
    case HeaderKind::Logout:
    case HeaderKind::Session:
        xml.createHeader({QStringLiteral("USER_ID"), QStringLiteral("SESSION_ID")}, {user, session});
        break;
    }
}

QString resultCodeMessage(const QString& code)
{
    struct Entry {
        const char16_t* code;
        const char16_t* text;
    };
    static const Entry dictionary[] = {
        {u"ERROR_USER_ID_EXIST", u"用户ID已存在"},
        {u"ERROR_PASSWORD", u"用户密码不正确"},
        {u"SUCCESS", u"操作成功"},
        {u"ERROR_PROGRAM_EXCEPTION", u"服务端处理时发生错误"},
        {u"ERROR_TO_GET_REQUEST_MESSAGE", u"未获取到请求信息"},
        {u"ERROR_ENOUGH_REQUEST_MESSAGE", u"请求信息不全"},
        {u"ERROR_MUST_LOGIN_AGAIN", u"请求超时，请退出系统后重新登陆"},
        {u"ERROR_LOGIN_OTHER", u"该帐号已在其它地方登陆"},
        {u"ERROR_CLIENT_TYPE", u"只有普通用户才能使用Quillmarch客户端"},
        {u"ERROR_USER_IS_NOT_VALID", u"用户无效，不允许登陆"},
        {u"ERROR_ENOUGH_AMOUNT", u"帐户余额不足"},
        {u"ERROR_TOO_MANY_REQUESTS", u"请求过于频繁，请稍后再试"},
        {u"ERROR_USER_ID_NOT_VALID", u"用户帐号不可用"},
        {u"ERROR_SEARCH_KEYWORD_FORBIDDEN", u"不允许对该关键字进行搜索"},
        {u"ERROR_SEARCH_LIMIT", u"您同时进行的搜索已达上限，请等正在进行的搜索完成后再试"},
        {u"ERROR_SEARCH_BUSY", u"服务器正忙于处理其他搜索，请稍后再试"},
        {u"ERROR_SEARCH_RESULT_EXPIRED", u"搜索结果已过期，请重新搜索"},
        {u"ERROR_CAMPAIGN_NOT_WAITING", u"定时发送的日期已到，已开始发送，不能再取消"},
        {u"ERROR_TEST_ADDRESS", u"服务器上的个人资料没有这个地址，请在“基本设置”中保存个人资料后再发送测试"},
    };
    for (const Entry& entry : dictionary) {
        if (code == QStringView(entry.code))
            return QString::fromUtf16(entry.text);
    }
    return QStringLiteral("服务端返回未知类型错误：") + code;
}

QString resultCodeText(const QString& code, bool silent)
{
    // Session-out is not shown to the person: a new login is attempted and the text is empty.
    // runExchange() then returns with ok false and an empty message, which keptLocallyText() words
    // as a plain later upload. The refused request is not sent again here.
    if (code == QStringView(kSessionOutCode)) {
        reLogin();
        return {};
    }
    const QString text = resultCodeMessage(code);
    if (!silent)
        notifyMessage(text, Error);
    return text;
}

// True means only that some reply came, not that the login was accepted. A standard exception ends
// in the log and gives false, so resultCodeText() can ignore the outcome.
bool reLogin()
{
    try {
        const LoginInfo& session = loginInfo();
        XmlMessage xml;
        beginRequest(xml, HeaderKind::Session, session.userId, session.sessionId);
        xml.createBody({QStringLiteral("USER_PASSWORD")}, {md5Hex(session.userPassword)}, QStringLiteral("CONDITION"));
        // A gateway failure is logged by callService itself; the reply is not read.
        return !callServiceWaiting(xml.text(), session.serviceAddress, ModeReLogin).isEmpty();
    } catch (const std::exception& e) {
        writeSysLogQuietly(QStringLiteral("后台重新登陆失败，错误信息：") + QString::fromStdString(e.what()), QString());
        return false;
    }
}

bool debugSavesRequests(std::optional<int> debugMode)
{
    const int mode = debugMode.value_or(loginInfo().debugMode);
    return mode == 1 || mode == 2;
}

bool debugSavesReplies(bool alsoInTestMode, std::optional<int> debugMode)
{
    // Mode 2 saves replies regardless of `alsoInTestMode`, mode 1 only with it, other modes not at
    // all. So in mode 1 a request can be saved without its reply.
    const int mode = debugMode.value_or(loginInfo().debugMode);
    return mode == 2 || (alsoInTestMode && mode == 1);
}

QString maskedXml(const XmlMessage& xml)
{
    // Masks a copy: runExchange() saves the request before sending it, so the original must keep
    // its real password values.
    pugi::xml_document copy;
    copy.reset(xml.document());
    maskNode(copy, loginInfo().userPassword);
    XmlMessage masked;
    masked.document().reset(copy);
    return masked.text();
}

void saveDebugCopy(const XmlMessage& xml, const QString& area, const QString& file)
{
    // The copies hold the session and the client book: the folder and its files are the owner's only.
    const QString root = appPath() + QStringLiteral("XML");
    const QString folder = root + u'/' + area;
    if (!QDir().mkpath(folder))
        return;
    constexpr QFile::Permissions ownerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFile::setPermissions(root, ownerFolder);
    // Every level between `folder` and `root` gets the mode, the end being found by path length:
    // for area a/b first b, then a, stopping at `root`, which was set above.
    for (QString at = folder; at.size() > root.size(); at = QFileInfo(at).path())
        QFile::setPermissions(at, ownerFolder);
    QByteArray bytes;
    QString why;
    if (!toGbk(maskedXml(xml), bytes, &why)) {
        writeSysLogQuietly(QStringLiteral("调试副本%1无法保存：%2").arg(file, why), QString());
        return;
    }
    QFile out(folder + u'/' + file);
    constexpr QFile::Permissions ownerFile = QFile::ReadOwner | QFile::WriteOwner;
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerFile)) {
        out.setPermissions(ownerFile); // a copy left by an older version keeps its old mode otherwise
        out.write(bytes);
    }
}

QString keptLocallyText(const ExchangeResult& result, const QString& kept)
{
    // Tested first because a cancelled wait has no reply either and would read as a lost
    // connection.
    if (result.cancelled)
        return QStringLiteral("已停止等待服务器，%1，将在稍后自动上传").arg(kept);
    if (!result.replied)
        return QStringLiteral("无法连接服务器，%1，将在连接恢复后自动上传").arg(kept);
    if (result.message.isEmpty())
        return QStringLiteral("%1，将在稍后自动上传").arg(kept);
    return QStringLiteral("%1。%2，将在稍后自动上传").arg(result.message, kept);
}

ExchangeResult runExchange(XmlMessage& xml, const Exchange& how)
{
    ExchangeResult result;
    if (debugSavesRequests(how.debugMode) && !how.requestFile.isEmpty())
        saveDebugCopy(xml, how.debugArea, how.requestFile);
    const QString address = how.address.isEmpty() ? loginInfo().serviceAddress : how.address;
    BusyScope busy(how.busyText);
    QString error;
    QByteArray reply = callServiceWaitingUtf8(xml.utf8Text(), address, how.mode, &error, &result.cancelled);
    // An empty reply stands for a failure and a cancel alike; `cancelled` tells them apart.
    // `message` is filled even when silent, and a person who cancelled gets no message box.
    if (reply.isEmpty()) {
        // The gateway logged what went wrong; the person reads what it means.
        busy.end();
        result.message = QString::fromUtf16(result.cancelled ? kCancelledText : kUnreachableText);
        if (!how.silent && !result.cancelled)
            notifyMessage(result.message, Error);
        return result;
    }
    try {
        xml.parseUtf8(std::move(reply));
    } catch (const XmlError& e) {
        busy.end();
        writeSysLogQuietly(QStringLiteral("服务端的应答无法解析（地址%1，模式%2）：%3").arg(address).arg(how.mode).arg(e.message()),
            QStringLiteral("Exchange"));
        result.message = QString::fromUtf16(kUnreadableReplyText);
        if (!how.silent)
            notifyMessage(result.message, Error);
        return result;
    }
    // Set only once the reply has parsed, so an unreadable one counts as no reply in
    // keptLocallyText().
    result.replied = true;
    try {
        // Saved before the result is judged, so a refused request leaves its reply too.
        if (debugSavesReplies(how.replyInTestMode, how.debugMode) && !how.replyFile.isEmpty())
            saveDebugCopy(xml, how.debugArea, how.replyFile);
        // Without the check, a reply that parses is enough for ok, and `resultFlag` is not filled.
        if (!how.checkResult) {
            result.ok = true;
            return result;
        }
        result.resultFlag = xml.value(QString::fromUtf16(kResultFlagPath), QString());
        if (result.resultFlag == u"SUCCESS") {
            result.ok = true;
            return result;
        }
        busy.end();
        result.message = resultCodeText(result.resultFlag, how.silent);
    } catch (const XmlError& e) {
        busy.end();
        // The reply did arrive, so `replied` stays true and keptLocallyText() can use this
        // message.
        result.ok = false;
        result.message = e.message();
        if (!how.silent)
            notifyMessage(result.message, Error);
    }
    return result;
}
