/*
 * Shows one stored campaign of any channel without letting it be edited, and exports its delivery
 * report. The constructor loads the composition once into m_campaign, builds the widgets the
 * channel needs, and fills the recipient table and the counts line from the database. The handlers
 * then work from that state: exportReport copies what the table and counts line show, while
 * viewMembers and showReplyMail use keys held in m_campaign to query the database again at each
 * click. The table is not refreshed while the dialog is open, so a report matches the window even
 * if delivery results change meanwhile.
 */
#include "CampaignViewDialog.h"

#include "MailBodyBrowser.h"
#include "MarketingDialogs.h"
#include "RecipientBar.h"
#include "SentCampaigns.h"
#include "RecordExport.h"
#include "notify/Notifier.h"

#include "ui/FormRunner.h"
#include "ui/MessageDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

CampaignViewDialog::CampaignViewDialog(const QSqlDatabase& db, Channel channel, const QString& id, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
    , m_channel(channel)
    , m_campaign(loadComposition(db, channel, id))
{
    // Indexed by the channel's number, so the order must stay mail, SMS, fax as in Channel. The
    // same holds for addressTitles below and for the titles in viewMembers.
    static const char* const captions[] = {"查看邮件", "查看短信", "查看传真"};
    setWindowTitle(QString::fromUtf8(captions[int(channel)]));
    setObjectName(QStringLiteral("CampaignViewDialog"));
    resize(860, 680);
    const bool mail = channel == Channel::Mail;

    recipientBar = new RecipientBar(channel, this);
    recipientBar->setObjectName(QStringLiteral("recipientBar"));
    // Drops whatever the bar put in the box, so that it holds the stored group name alone, or
    // nothing when the campaign has no group.
    recipientBar->groupBox->clear();
    if (!m_campaign.groupName.isEmpty())
        recipientBar->groupBox->addItem(m_campaign.groupName);
    // A stored condition outside the list shows the nearest entry: with five entries, 7 selects
    // index 4 and -1 selects index 0. Only the display is bounded; viewMembers passes on the
    // stored number.
    recipientBar->conditionBox->setCurrentIndex(qBound(0, m_campaign.condition, recipientBar->conditionBox->count() - 1));
    recipientBar->addressEdit->setText(m_campaign.typedAddresses);
    // Read-only instead of disabled, so the addresses can still be selected and copied.
    recipientBar->addressEdit->setReadOnly(true);
    recipientBar->groupBox->setEnabled(false);
    recipientBar->conditionBox->setEnabled(false);
    recipientBar->importButton->setEnabled(false);
    recipientBar->suppressionButton->hide(); // the list belongs to the compose pages
    connect(recipientBar->viewButton, &QPushButton::clicked, this, &CampaignViewDialog::viewMembers);

    subjectEdit = new QLineEdit(m_campaign.subject, this);
    subjectEdit->setObjectName(QStringLiteral("subjectEdit"));
    subjectEdit->setReadOnly(true);
    fileList = new QListWidget(this);
    fileList->setObjectName(QStringLiteral("fileList"));
    fileList->setMaximumHeight(44);
    // Mail lists its attachments, because its filePath is the body shown further down. The other
    // channels have one file at most, and an empty path is skipped in the loop.
    const QStringList files = mail ? m_campaign.attachments : QStringList(m_campaign.filePath);
    for (const QString& file : files) {
        // Only files still present at their full path are listed, so an attachment that was moved
        // or deleted since is left out. A relative name is refused first, as exists() would look
        // it up in the current working directory.
        if (!file.isEmpty() && QFileInfo(file).isAbsolute() && QFileInfo::exists(file))
            fileList->addItem(file);
    }
    // These members stay null for channels that don't use them: a mail sets bodyBrowser,
    // receiptLabel and the reply buttons, an SMS sets smsText, and a fax sets none. Code using
    // them must check the channel or the pointer.
    bodyBrowser = nullptr;
    smsText = nullptr;
    receiptLabel = nullptr;
    for (QPushButton*& button : replyMailButtons)
        button = nullptr;

    auto* grid = new QGridLayout;
    grid->addWidget(recipientBar, 0, 0, 1, 2);
    grid->addWidget(new QLabel(mail ? QStringLiteral("邮件主题：") : channel == Channel::Sms ? QStringLiteral("短信主题：")
                                                                                        : QStringLiteral("传真标题："),
                        this),
        1, 0);
    grid->addWidget(subjectEdit, 1, 1);
    if (channel != Channel::Sms) {
        grid->addWidget(new QLabel(mail ? QStringLiteral("附件：") : QStringLiteral("传真文件："), this), 2, 0, Qt::AlignTop);
        grid->addWidget(fileList, 2, 1);
    } else {
        // The list is a child of the dialog but in no layout here, so it would otherwise be drawn
        // over the top left corner.
        fileList->hide();
    }
    if (mail) {
        bodyBrowser = new MailBodyBrowser(this);
        bodyBrowser->setObjectName(QStringLiteral("bodyBrowser"));
        bodyBrowser->showFile(m_campaign.filePath);
        grid->addWidget(bodyBrowser, 3, 0, 1, 2);
        grid->setRowStretch(3, 1);
        QStringList options;
        if (m_campaign.receipts) {
            // With receipts on, at least one and at most three options are shown: a count of 0
            // gives "1. ..." alone, and 5 gives three. The upper bound matches the three reply
            // buttons below.
            for (int n = 0; n < qBound(1, m_campaign.receiptCount, 3); ++n)
                options.append(QStringLiteral("%1. %2").arg(n + 1).arg(m_campaign.receiptTexts[n]));
        }
        receiptLabel = new QLabel(options.isEmpty() ? QStringLiteral("设置回执：无")
                                                    : QStringLiteral("设置回执：") + options.join(QStringLiteral("  ")),
            this);
        receiptLabel->setObjectName(QStringLiteral("receiptLabel"));
        auto* receipts = new QHBoxLayout;
        receipts->addWidget(receiptLabel, 1);
        for (int n = 0; n < 3; ++n) {
            replyMailButtons[n] = new QPushButton(QStringLiteral("回执邮件%1").arg(n + 1), this);
            replyMailButtons[n]->setObjectName(QStringLiteral("replyMailButton%1").arg(n));
            replyMailButtons[n]->setEnabled(!m_campaign.replyMailIds[n].isEmpty());
            // n is captured by value, so each button keeps its own zero-based option after the
            // loop ends.
            connect(replyMailButtons[n], &QPushButton::clicked, this, [this, n] { showReplyMail(n); });
            receipts->addWidget(replyMailButtons[n]);
        }
        grid->addLayout(receipts, 4, 0, 1, 2);
    } else if (channel == Channel::Sms) {
        // Works on a copy, since remove() changes the string it is called on and
        // m_campaign.content must stay as loaded.
        smsText = new QPlainTextEdit(QString(m_campaign.content).remove(u'\r'), this);
        smsText->setObjectName(QStringLiteral("smsText"));
        smsText->setReadOnly(true);
        smsText->setMaximumHeight(100);
        grid->addWidget(new QLabel(QStringLiteral("短信内容："), this), 3, 0, Qt::AlignTop);
        grid->addWidget(smsText, 3, 1);
    }
    timingLabel = new QLabel(m_campaign.timing ? QStringLiteral("定时发送：") + m_campaign.timing->toString(QStringLiteral("yyyy-MM-dd"))
                                               : QStringLiteral("定时发送：无"),
        this);
    timingLabel->setObjectName(QStringLiteral("timingLabel"));
    grid->addWidget(timingLabel, 5, 0, 1, 2);

    // Each row must hold at least as many cells as the table has columns, five for mail and four
    // otherwise, in the order of the titles below: the fill loop indexes them without a check.
    const QList<QStringList> rows = campaignRecipients(db, channel, id);
    static const char* const addressTitles[] = {"邮箱", "手机", "传真"};
    recipientGrid = new QTableWidget(int(rows.size()), mail ? 5 : 4, this);
    recipientGrid->setObjectName(QStringLiteral("recipientGrid"));
    QStringList titles {QString::fromUtf8(addressTitles[int(channel)]), QStringLiteral("公司名称"), QStringLiteral("状态"),
        QStringLiteral("发送时间")};
    if (mail)
        titles.append(QStringLiteral("回执"));
    recipientGrid->setHorizontalHeaderLabels(titles);
    recipientGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recipientGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    recipientGrid->verticalHeader()->hide();
    recipientGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    recipientGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    recipientGrid->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    recipientGrid->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    recipientGrid->setWordWrap(false);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < recipientGrid->columnCount(); ++c)
            recipientGrid->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    }
    // The counts come from their own query, not from adding up the table rows.
    countsLabel = new QLabel(recipientCountsText(recipientCounts(db, channel, id), channel), this);
    countsLabel->setObjectName(QStringLiteral("countsLabel"));
    grid->addWidget(countsLabel, 6, 0, 1, 2);
    grid->addWidget(recipientGrid, 7, 0, 1, 2);
    grid->setRowStretch(7, 1);
    grid->setColumnStretch(1, 1);

    // exportReport asks for the file through this member, so another function of the same form can
    // take the place of the system dialog. It must return an empty string for a cancelled choice
    // and leave the chosen filter in *filter.
    chooseSaveFile = [this](const QString& suggested, const QStringList& filters, QString* filter) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("导出"), suggested, filters.join(QStringLiteral(";;")), filter);
    };
    exportButton = new QPushButton(QStringLiteral("导出"), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setToolTip(QStringLiteral("把收件人和发送结果导出为 Excel、CSV 等文件"));
    connect(exportButton, &QPushButton::clicked, this, &CampaignViewDialog::exportReport);
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(exportButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);
}

namespace {
// A subject as part of a suggested file name: no folder separators or characters file systems
// refuse, one line, not too long.
QString fileNamePart(const QString& text)
{
    QString part;
    for (const QChar c : text) {
        // Line breaks and tabs are control characters, so they are replaced too. Each refused
        // character becomes one underscore: "A/B: new?" gives "A_B_ new_".
        const bool bad = c.category() == QChar::Other_Control || QStringView(u"\\/:*?\"<>|").contains(c);
        part.append(bad ? u'_' : c);
    }
    return part.trimmed().left(60);
}
} // namespace

// Builds the report from the table's own headers and cells, asks for a target, then writes it
// under a busy notice. Cancelling the file choice ends it without a message.
void CampaignViewDialog::exportReport()
{
    RecordView view;
    view.title = QStringLiteral("发送报告：") + m_campaign.subject;
    for (int c = 0; c < recipientGrid->columnCount(); ++c) {
        view.headers.append(recipientGrid->horizontalHeaderItem(c)->text());
        view.kinds.append(ColumnKind::Text);
    }
    for (int r = 0; r < recipientGrid->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < recipientGrid->columnCount(); ++c)
            cells.append(recipientGrid->item(r, c) ? recipientGrid->item(r, c)->text() : QString());
        view.rows.append(cells);
    }
    // The closing line carries the counts under the outcome column.
    view.totals = QStringList(view.headers.size(), QString());
    // The totals row was made as wide as the headers, and the table has at least four columns, so
    // cells 0 and 2 exist for each channel.
    view.totals[0] = QStringLiteral("合计");
    view.totals[2] = countsLabel->text();
    // Preset to the first filter, so there is a valid format even if the chooser leaves it
    // untouched.
    QString filter = exportFilters().first();
    // A campaign without a subject is named by its id, so the suggested name does not end at the
    // underscore.
    const QString subject = fileNamePart(m_campaign.subject.isEmpty() ? m_campaign.id : m_campaign.subject);
    const QString chosen = chooseSaveFile(QStringLiteral("发送报告_") + subject, exportFilters(), &filter);
    if (chosen.isEmpty())
        return;
    // The format follows the selected filter, not an extension typed by the user; exportFileName
    // then gets both the chosen name and that format.
    const ExportFormat format = exportFormatOfFilter(filter);
    QString error;
    bool written = false;
    {
        // The inner block ends the busy notice before the result message opens, which is why
        // written and error are declared outside it.
        BusyScope busy(QStringLiteral("正在导出，请稍候..."));
        written = exportRecords(view, exportFileName(chosen, format), format, &error);
    }
    if (!written)
        showDialog(QStringLiteral("导出失败：") + error, Error);
    else
        showDialog(QStringLiteral("导出成功"), Infor);
}

// Lists the group's members that match the stored condition at the moment of the click. The group
// may have changed since sending, so this can differ from the recipient table. A campaign with
// typed addresses only has no group, and gets a message instead of a query.
void CampaignViewDialog::viewMembers()
{
    const bool mail = m_channel == Channel::Mail;
    if (m_campaign.groupName.isEmpty()) {
        showDialog(mail ? QStringLiteral("没有查找到符合条件的数据") : QStringLiteral("请选择收件客户群"), Infor);
        return;
    }
    const QList<QStringList> rows = matchingMembers(m_db, m_channel, m_campaign.groupName, m_campaign.condition);
    if (rows.isEmpty()) {
        showDialog(mail ? QStringLiteral("没有查找到符合条件的数据") : QStringLiteral("没有符合指定条件的数据"), Infor);
        return;
    }
    static const QString titles[] = {QStringLiteral("邮箱"), QStringLiteral("手机"), QStringLiteral("传真")};
    MembersDialog dialog(titles[int(m_channel)], rows, this);
    execForm(&dialog);
}

// Shows the mail set for one receipt option. option counts from 0 and indexes replyMailIds, so it
// must be 0 to 2; the window title adds one, making option 0 read as 1.
void CampaignViewDialog::showReplyMail(int option)
{
    const ReplyMail reply = loadReplyMail(m_db, m_campaign.replyMailIds[option]);
    // A reply counts as not set when no record came back with an id, or when it has neither
    // subject nor body file. A subject alone is enough to open the window.
    if (reply.id.isEmpty() || (reply.subject.isEmpty() && reply.filePath.isEmpty())) {
        showDialog(QStringLiteral("未对此回执选项设置邮件"), Infor);
        return;
    }
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ReplyMailView"));
    dialog.setWindowTitle(QStringLiteral("回执选项%1设置的邮件").arg(option + 1));
    dialog.resize(640, 480);
    auto* subject = new QLineEdit(reply.subject, &dialog);
    subject->setObjectName(QStringLiteral("subjectEdit"));
    subject->setReadOnly(true);
    auto* body = new MailBodyBrowser(&dialog);
    body->setObjectName(QStringLiteral("bodyBrowser"));
    auto* close = new QPushButton(QStringLiteral("关闭"), &dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(subject);
    layout->addWidget(body, 1);
    layout->addWidget(close, 0, Qt::AlignLeft);
    // When the body file is gone, the message comes first and the window still opens afterwards,
    // with the subject and an empty body.
    if (QFileInfo::exists(reply.filePath))
        body->showFile(reply.filePath);
    else
        showDialog(QStringLiteral("未找到回执选项对应的邮件"), Error);
    execForm(&dialog);
}
