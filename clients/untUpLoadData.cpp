/*
 * Carries one contact change through request, service call and reply. run collects the request
 * text, makes the blocking call on its own thread and hands the reply to ApplyContactReply;
 * whatever is not acknowledged ends in markPending. The frame can be destroyed at any point in
 * between, so each step on the UI thread tests m_frame first. A shared count of running uploads is
 * what WaitForAll watches.
 */
#include "untUpLoadData.h"
#include "fmeSearchClientInfo.h"

#include "db/untSession.h"
#include "protocol/untExchange.h"
#include "protocol/untService.h"
#include "protocol/untXml.h"
#include "ui/frmDialogs.h"
#include "ui/uiThread.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {
QAtomicInt& runningUploads()
{
    // Atomic because the creating thread raises the count while each worker lowers it.
    static QAtomicInt count;
    return count;
}

const QString kComponent = QStringLiteral("LINKMAN_UPLOAD");
} // namespace

TUpLoadData::TUpLoadData(TFrameSearchClientInfo* frame, const QString& contactId, TContactOperation operation)
    : m_frame(frame)
    , m_contactId(contactId)
    , m_operation(operation)
    , m_mode(ContactGatewayMode(operation))
{
    // Counted before start, so that a WaitForAll right after construction already sees this
    // upload; run takes it off again as its last step.
    runningUploads().ref();
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

TUpLoadData::~TUpLoadData() = default;

int TUpLoadData::Running()
{
    return runningUploads().loadRelaxed();
}

bool TUpLoadData::WaitForAll(int timeoutMs)
{
    // Only the threads' calls to the UI thread are served here: this also runs while the frame
    // is being destroyed, when no other event may reach its widgets.
    QDeadlineTimer deadline(timeoutMs);
    while (Running() > 0 && !deadline.hasExpired()) {
        // Without this the workers would wait for the UI thread while it waits for them, until the
        // deadline ran out.
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        QThread::msleep(2);
    }
    return Running() == 0;
}

void TUpLoadData::SendContactUpload(QString* request)
{
    // The lambda writes through the caller's pointer and run reads the text straight afterwards,
    // so the call has to be finished when RunOnUiThread returns. A request left empty, for a
    // missing frame or row, tells run to skip the service.
    RunOnUiThread([&] {
        if (!m_frame)
            return;
        try {
            TXMLBuild xml;
            if (!BuildContactUpload(xml, m_frame->db(), m_contactId, m_operation))
                return;
            if (DebugSavesRequests())
                SaveDebugCopy(xml, QStringLiteral("BusinessManage"), QStringLiteral("ClientAdd.xml"));
            *request = xml.GetXML();
        } catch (const std::exception&) {
            request->clear();
        }
    });
}

bool TUpLoadData::ApplyContactReply(const QString& reply)
{
    TXMLBuild answer;
    answer.StrToXMLDoc(reply);
    if (DebugSavesReplies(false))
        SaveDebugCopy(answer, QStringLiteral("BusinessManage"), QStringLiteral("GroupAdd_Return.xml"));
    const QString flag = answer.Value(QString::fromUtf16(kResultFlagPath));
    if (flag != u"SUCCESS") {
        if (LoginInfo().DEBUG_MODE == 2) {
            const QString text = ResultCodeText(flag, true);
            if (!text.isEmpty())
                ShowDialog(text, Error);
        } else {
            WriteSysLogQuietly(QStringLiteral("WS返回结果：") + flag, kComponent);
        }
        return false;
    }
    // ContactReplyStatements has no statements for Delete and an empty list counts as failure
    // below, so an acknowledged delete must leave here.
    if (m_operation == TContactOperation::Delete)
        return true;
    QString keyAfter;
    const QList<SqlStatement> statements = ContactReplyStatements(answer, m_contactId, m_operation, &keyAfter);
    if (statements.isEmpty())
        return false;
    return RunOnUiThread([&]() -> bool {
        if (!m_frame)
            return false;
        const QString error = ExecSqlBatch(m_frame->db(), statements);
        if (!error.isEmpty()) {
            WriteSysLogQuietly(error, kComponent);
            return false;
        }
        // After Add the row is no longer found under m_contactId, hence the key from the reply.
        m_frame->reopenContacts(keyAfter);
        return true;
    });
}

// Needed for Add alone: InsertContact may have stored the contact as already uploaded, whereas
// UpdateContact sets IS_UPLOAD to '0' itself and a changed contact stays pending until its reply
// is written.
void TUpLoadData::markPending()
{
    // A new contact that did not get through goes up with the background upload.
    if (m_operation != TContactOperation::Add)
        return;
    RunOnUiThread([this] {
        if (m_frame)
            ExecSqlBatch(m_frame->db(), {MarkContactPending(m_contactId)});
    });
}

void TUpLoadData::run()
{
    bool acknowledged = false;
    try {
        QString request;
        SendContactUpload(&request);
        if (!request.isEmpty()) {
            const QString reply = CallService(request, LoginInfo().SERVICE_ADDRESS, m_mode);
            if (reply.isEmpty())
                WriteSysLogQuietly(QStringLiteral("WS返回结果为空串"), kComponent);
            else
                acknowledged = ApplyContactReply(reply);
        }
    } catch (...) {
        // An exception leaving run would end the program; here it just counts as not acknowledged.
        acknowledged = false;
    }
    if (!acknowledged)
        markPending();
    // Comes after markPending, so that once WaitForAll sees zero no upload will use the frame
    // again.
    runningUploads().deref();
}
