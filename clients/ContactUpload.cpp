/*
 * Carries one contact change through a worker thread: build the request, call the service, write
 * the reply, and mark a new contact as pending if any of that did not succeed. The worker does
 * only the network call and the reply's parsing itself; whatever touches the frame or its database
 * is handed to the UI thread, where m_frame is tested first because the frame may be gone by then.
 * A shared counter of running uploads lets a closing frame wait for them.
 */
#include "ContactUpload.h"
#include "ClientContactsPanel.h"

#include "db/LoginInfo.h"
#include "protocol/Exchange.h"
#include "protocol/ServiceCall.h"
#include "protocol/XmlMessage.h"
#include "ui/MessageDialog.h"
#include "ui/UiThread.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {
QAtomicInt& runningUploads()
{
    static QAtomicInt count;
    return count;
}

const QString kComponent = QStringLiteral("LINKMAN_UPLOAD");
} // namespace

ContactUpload::ContactUpload(ClientContactsPanel* frame, const QString& contactId, ContactOperation operation)
    : m_frame(frame)
    , m_contactId(contactId)
    , m_operation(operation)
    , m_mode(contactGatewayMode(operation))
{
    // Counted before the thread starts, so waitForAll cannot miss an upload that was created but
    // has not reached run yet. The matching deref is the last step of run.
    runningUploads().ref();
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

ContactUpload::~ContactUpload() = default;

int ContactUpload::runningCount()
{
    return runningUploads().loadRelaxed();
}

bool ContactUpload::waitForAll(int timeoutMs)
{
    // Only the threads' calls to the UI thread are served here: this also runs while the frame
    // is being destroyed, when no other event may reach its widgets.
    QDeadlineTimer deadline(timeoutMs);
    // A worker inside runOnUiThread needs this thread to serve its call. Sleeping without
    // delivering those calls would leave both sides waiting until the deadline.
    while (runningCount() > 0 && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        QThread::msleep(2);
    }
    return runningCount() == 0;
}

void ContactUpload::buildRequest(QString* request)
{
    // The request stays empty when the frame is gone, when there is nothing to build or when
    // building throws; run then skips the service call and treats the change as not acknowledged.
    runOnUiThread([&] {
        if (!m_frame)
            return;
        try {
            XmlMessage xml;
            if (!buildContactUpload(xml, m_frame->db(), m_contactId, m_operation, &m_sentDigest))
                return;
            if (debugSavesRequests())
                saveDebugCopy(xml, QStringLiteral("BusinessManage"), QStringLiteral("ClientAdd.xml"));
            *request = xml.text();
        } catch (const std::exception&) {
            request->clear();
        }
    });
}

bool ContactUpload::applyReply(const QString& reply)
{
    XmlMessage answer;
    answer.parse(reply);
    if (debugSavesReplies(false))
        saveDebugCopy(answer, QStringLiteral("BusinessManage"), QStringLiteral("GroupAdd_Return.xml"));
    const QString flag = answer.value(QString::fromUtf16(kResultFlagPath));
    if (flag != u"SUCCESS") {
        if (loginInfo().debugMode == 2) {
            const QString text = resultCodeText(flag, true);
            if (!text.isEmpty())
                showDialog(text, Error);
        } else {
            writeSysLogQuietly(QStringLiteral("WS返回结果：") + flag, kComponent);
        }
        return false;
    }
    return runOnUiThread([&]() -> bool {
        if (!m_frame)
            return false;
        QString keyAfter;
        // A database error is caught inside the UI thread's call and becomes false, so the change
        // counts as not acknowledged although the service accepted it.
        try {
            if (!applyContactReply(m_frame->db(), answer, m_contactId, m_operation, m_sentDigest, &keyAfter))
                return false;
        } catch (const DbError& e) {
            writeSysLogQuietly(e.message(), kComponent);
            return false;
        }
        m_frame->reopenContacts(keyAfter);
        return true;
    });
}

void ContactUpload::markPending()
{
    // A new contact that did not get through goes up with the background upload; a change or a
    // deletion stays queued there as it is (IS_UPLOAD "0", IS_DELETE "-1").
    if (m_operation != ContactOperation::Add)
        return;
    runOnUiThread([this] {
        if (m_frame)
            execSqlBatch(m_frame->db(), {markContactPending(m_contactId)});
    });
}

void ContactUpload::run()
{
    bool acknowledged = false;
    try {
        QString request;
        buildRequest(&request);
        if (!request.isEmpty()) {
            const QString reply = callService(request, loginInfo().serviceAddress, m_mode);
            if (reply.isEmpty())
                writeSysLogQuietly(QStringLiteral("WS返回结果为空串"), kComponent);
            else
                acknowledged = applyReply(reply);
        }
    } catch (...) {
        acknowledged = false;
    }
    if (!acknowledged)
        markPending();
    // Comes after markPending, so a count of zero means that no upload will touch the frame's
    // database again.
    runningUploads().deref();
}
