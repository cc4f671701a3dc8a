// The sent lists and drafts of the mass-sending page: views, forwarding, draft deletion, the
// recipient refresh when a sent list opens, and the history download by date range.
#include "MarketingPage.h"

#include "CampaignListPanel.h"
#include "CampaignSubmission.h"
#include "CampaignViewDialog.h"
#include "MailEditorPanel.h"
#include "RecipientBar.h"
#include "SentCampaigns.h"

#include "db/LoginInfo.h"
#include "notify/Notifier.h"
#include "sync/DateRangeDownload.h"
#include "sync/Download.h"
#include "ui/FormRunner.h"
#include "ui/MessageDialog.h"

#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <atomic>

namespace {
// Mail leaves the switch for the shared return at the end, so every path returns a kind and the
// reference is valid for any value.
const DateRangeKind& historyKind(Channel channel)
{
    switch (channel) {
    case Channel::Sms:
        return smsCampaignKind();
    case Channel::Fax:
        return faxCampaignKind();
    case Channel::Mail:
        break;
    }
    return mailCampaignKind();
}

// Modes 0 and 2 may talk to the service; in any other mode the callers work from local data alone.
bool servicePermitted()
{
    const int mode = loginInfo().debugMode;
    return mode == 0 || mode == 2;
}

} // namespace

// Called once for each list while the page is built. Sent lists and draft lists share these
// handlers, which tell campaigns apart by the channel and id they receive.
void MarketingPage::connectList(CampaignListPanel* list)
{
    connect(list, &CampaignListPanel::openRequested, this, &MarketingPage::openDraft);
    connect(list, &CampaignListPanel::deleteRequested, this, &MarketingPage::askDeleteDraft);
    connect(list, &CampaignListPanel::viewRequested, this, &MarketingPage::viewCampaign);
    connect(list, &CampaignListPanel::forwardRequested, this, &MarketingPage::forwardCampaign);
    connect(list, &CampaignListPanel::cancelRequested, this, &MarketingPage::cancelTimedSending);
    connect(list, &CampaignListPanel::historyRequested, this, &MarketingPage::downloadHistory);
}

void MarketingPage::refreshSentList(Channel channel)
{
    // A reference, so setting it below marks the channel in the member array.
    bool& fetched = m_listFetched[int(channel)];
    if (m_justSent || fetched || !servicePermitted())
        return;
    // Set before the download, so a failed refresh is not repeated each time the list is opened.
    fetched = true;
    static const char* const texts[] = {"正在下载邮件，请稍候...", "正在下载短信，请稍候...", "正在下载传真，请稍候..."};
    const QString text = QString::fromUtf8(texts[int(channel)]);
    BusyScope busy(text);
    // A failed refresh leaves the results already stored; the download reports it itself.
    downloadTable(channelTables(channel).listTable, db(), channel == Channel::Sms ? text : QString());
}

// The cheap tests come first: the database is asked about pending attachments only for mail, and
// only where the service may be used.
void MarketingPage::fetchAttachments(Channel channel, const QString& id)
{
    if (channel != Channel::Mail || !servicePermitted() || !attachmentsPending(db(), id))
        return;
    BusyScope busy(QStringLiteral("正在下载附件，请稍候..."));
    QString why;
    if (!downloadAttachments(db(), id, &why, true)) {
        // The wait notice has to end before the message opens, or it would still be up while the
        // person reads the error.
        busy.end();
        if (!why.isEmpty())
            showDialog(why, Error);
    }
}

// The order matters: attachments and outcomes are fetched first and the dialog is constructed
// last, from what is then stored. A failed download does not stop the view.
void MarketingPage::viewCampaign(Channel channel, const QString& id)
{
    fetchAttachments(channel, id);
    // Recipients the service accepted but had not delivered when last seen: their outcomes
    // (sent, or failed with the reason) come with the recipient download, whenever it last ran.
    bool fetched = false;
    if (servicePermitted() && waitingRecipients(db(), channel, id) > 0) {
        BusyScope busy(QStringLiteral("正在获取发送结果，请稍候..."));
        fetched = downloadTable(channelTables(channel).listTable, db(), QString());
    }
    // The sent list says what the view shows: its status column follows the outcomes fetched.
    if (fetched) {
        // Sent lists are the second page of each channel: 0 * 3 + 1 = 1 for mail, 4 for SMS and 7
        // for fax.
        if (CampaignListPanel* list = campaignList(int(channel) * 3 + 1)) {
            list->reload(db());
            // A reload can move or drop the row, so it is found again by id; -1 leaves the
            // selection alone.
            const int row = list->rowOf(id);
            if (row >= 0)
                list->campaignGrid->selectRow(row);
        }
    }
    CampaignViewDialog dialog(db(), channel, id, this);
    execForm(&dialog);
}

void MarketingPage::cancelTimedSending(Channel channel, const QString& id)
{
    CampaignListPanel* list = campaignList(int(channel) * 3 + 1);
    const int row = list ? list->rowOf(id) : -1;
    // Column 1 holds the subject. Without the row or its cell the question is still asked, with an
    // empty subject.
    const QString subject = row >= 0 && list->campaignGrid->item(row, 1) ? list->campaignGrid->item(row, 1)->text() : QString();
    if (showDialog(QStringLiteral("确定要取消主题为：%1 的定时发送吗？费用将退回您的帐户。").arg(subject), Ask) != kDialogYes)
        return;
    if (!servicePermitted())
        return;
    // The result is kept for the end, because the balance and the list are refreshed whether or
    // not the cancelling worked.
    const bool cancelled = cancelTimedCampaign(db(), channel, id);
    publishSessionChange(); // the refunded balance, on the home page at once
    if (list) {
        list->reload(db());
        const int again = list->rowOf(id);
        if (again >= 0)
            list->campaignGrid->selectRow(again);
    }
    if (cancelled)
        showDialog(QStringLiteral("已取消定时发送，费用已退回您的帐户"), Infor);
}

void MarketingPage::forwardCampaign(Channel channel, const QString& id)
{
    fetchAttachments(channel, id);
    // The sent campaign's fields in the compose page; the next save makes a new campaign (and,
    // for mail, a new body file).
    openDraft(channel, id);
    // Must come after openDraft, which sets 2 for editing a stored campaign; left at 2, the next
    // save would update the sent one.
    m_editMode = 0;
    switch (channel) {
    case Channel::Mail: {
        // An empty m_mailFile makes saveMail() take a fresh id and body path. Otherwise the sent
        // mail's body would be overwritten.
        m_mailId.clear();
        m_mailFile.clear();
        // Only attachments that are files here go with the new mail.
        for (int i = attachmentList->count() - 1; i >= 0; --i) {
            // The loop runs from the last row down, as taking a row shifts those after it. A bare
            // name is dropped too, since it would be looked up in the working folder.
            const QFileInfo file(attachmentList->item(i)->text());
            if (!file.isAbsolute() || !file.exists())
                delete attachmentList->takeItem(i);
        }
        break;
    }
    case Channel::Sms:
        m_msgId.clear();
        break;
    case Channel::Fax: {
        m_faxId.clear();
        // The fax list holds at most one document, so row 0 is the only one to test.
        if (faxDocumentList->count() > 0) {
            const QFileInfo file(faxDocumentList->item(0)->text());
            if (!file.isAbsolute() || !file.exists())
                faxDocumentList->clear();
        }
        break;
    }
    }
}

void MarketingPage::askDeleteDraft(Channel channel, const QString& id)
{
    // Draft lists are the third page of each channel: 2 for mail, 5 for SMS and 8 for fax.
    CampaignListPanel* list = campaignList(int(channel) * 3 + 2);
    const int row = list ? list->rowOf(id) : -1;
    const QString subject = row >= 0 && list->campaignGrid->item(row, 1) ? list->campaignGrid->item(row, 1)->text() : QString();
    if (showDialog(QStringLiteral("数据一旦删除将不能再恢复，确定要删除主题为：%1 的草稿箱数据吗？").arg(subject), Ask) != kDialogYes)
        return;
    try {
        if (!deleteDraftWithFiles(db(), channel, id))
            return;
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return;
    }
    if (list)
        list->reload(db());
    showDialog(QStringLiteral("删除成功"), Infor);
}

// Returns true for a completed download only; a refused range, a failure and a stop by the person
// all give false or the result's own verdict.
bool MarketingPage::downloadHistory(Channel channel, const QDate& begin, const QDate& end)
{
    int kind = Error;
    const QString refused = historyRangeError(channel, begin, end, &kind);
    if (!refused.isEmpty()) {
        showDialog(refused, kind);
        return false;
    }
    static const char* const texts[] = {"正在下载历史邮件，请稍候...", "正在下载历史短信，请稍候...", "正在下载历史传真，请稍候..."};
    const QString text = QString::fromUtf8(texts[int(channel)]);
    // Atomic because the cancel action sets it while the download is reading it, and declared out
    // here so that it outlives both.
    std::atomic<bool> stop {false};
    DateRangeResult result;
    QString openError;
    {
        BusyScope busy(text);
        const bool offered = notifier().offerCancel([&stop] { stop = true; });
        openError = runWithOwnConnection(db(), QStringLiteral("campaign-history"), [&](const QSqlDatabase& own) {
            // Database errors are turned into the result's message inside the callback, so they do
            // not travel through runWithOwnConnection.
            try {
                result = downloadBetween(own, historyKind(channel), {}, begin, end, text, true, &stop);
            } catch (const DbError& e) {
                result.message = e.message();
            }
        }, offered);
        // The cancel action holds a reference to stop, so it is withdrawn before that variable
        // goes away.
        if (offered)
            notifier().withdrawCancel();
    }
    // Reloaded before any error is shown and after a stop or failure as well, as part of the range
    // may already be stored.
    if (CampaignListPanel* list = campaignList(int(channel) * 3 + 1))
        list->reload(db(), true);
    if (!openError.isEmpty()) {
        showDialog(openError, Error);
        return false;
    }
    // A stop the person asked for is not reported as an error.
    if (!result.ok && !result.stopped && !result.message.isEmpty())
        showDialog(result.message, Error);
    return result.ok;
}
