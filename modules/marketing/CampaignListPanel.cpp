/*
 * Shows one channel's campaigns in a grid, either drafts or sent ones, with the buttons and
 * preview that suit that mode; both choices are fixed at construction. reload() fills the grid and
 * keeps the database handle, with which showPreview() fetches the body or text of the current row.
 * Buttons and double clicks only emit a signal with the current key and leave the work to the
 * receiver. m_timedWaiting runs parallel to the grid rows and decides whether a timed sending can
 * be cancelled, so rows and flags must be filled together.
 */
#include "CampaignListPanel.h"
#include "MailBodyBrowser.h"
#include "SentCampaigns.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
QPushButton* button(QWidget* parent, const QString& name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QDateEdit* dateEdit(QWidget* parent, const QString& name, const QDate& date)
{
    auto* edit = new QDateEdit(date, parent);
    edit->setObjectName(name);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setCalendarPopup(true);
    return edit;
}
} // namespace

CampaignListPanel::CampaignListPanel(Channel channel, bool drafts, QWidget* parent)
    : QWidget(parent)
    , m_channel(channel)
    , m_drafts(drafts)
{
    const bool mail = channel == Channel::Mail;
    // Five columns are common, mail adds its receipts and a sent list its status: 5 for SMS
    // drafts, 7 for sent mails. The titles here and the cells in reload() must come to the same
    // count.
    campaignGrid = new QTableWidget(0, (mail ? 6 : 5) + (drafts ? 0 : 1), this);
    campaignGrid->setObjectName(QStringLiteral("campaignGrid"));
    QStringList titles {QStringLiteral("编号"), channel == Channel::Fax ? QStringLiteral("传真标题")
            : channel == Channel::Sms ? QStringLiteral("短信主题") : QStringLiteral("邮件主题"),
        drafts ? QStringLiteral("保存时间") : QStringLiteral("发送时间"), QStringLiteral("接收人数"),
        channel == Channel::Sms ? QStringLiteral("收信人") : QStringLiteral("收件人")};
    // The order matters: the status goes last because its resize mode is set on columnCount() - 1,
    // and reload() appends its cells in the same order.
    if (mail)
        titles.append(QStringLiteral("设置回执"));
    if (!drafts)
        titles.append(QStringLiteral("状态"));
    campaignGrid->setHorizontalHeaderLabels(titles);
    campaignGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    campaignGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    campaignGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    campaignGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // A time broken over two lines in a one-line row was cut off.
    campaignGrid->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    campaignGrid->setWordWrap(false);
    // "定时发送 (yyyy-MM-dd)", "已发送 120，失败 3": read whole.
    if (!drafts)
        campaignGrid->horizontalHeader()->setSectionResizeMode(campaignGrid->columnCount() - 1, QHeaderView::ResizeToContents);
    campaignGrid->verticalHeader()->hide();
    // The key identifies the row; the person reads subject and time.
    campaignGrid->setColumnHidden(0, true);
    // Rows of the current item stand out as the other grids of the program do.
    campaignGrid->setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: rgb(229, 250, 231); color: black; }"));

    // Buttons and date fields are made in both modes, so their public pointers can be used either
    // way; those of the other mode are hidden.
    openButton = button(this, QStringLiteral("openButton"), QStringLiteral("编辑"));
    deleteButton = button(this, QStringLiteral("deleteButton"), QStringLiteral("删除"));
    viewButton = button(this, QStringLiteral("viewButton"), QStringLiteral("查看"));
    forwardButton = button(this, QStringLiteral("forwardButton"), QStringLiteral("转发"));
    cancelButton = button(this, QStringLiteral("cancelButton"), QStringLiteral("取消定时发送"));
    cancelButton->setToolTip(QStringLiteral("取消尚未到发送日期的定时发送，费用退回帐户"));
    // Indexed by the channel's value, so the order has to stay mail, SMS, fax.
    static const char* const downloads[] = {"历史邮件下载", "历史短信下载", "历史传真下载"};
    downloadButton = button(this, QStringLiteral("downloadButton"), QString::fromUtf8(downloads[int(channel)]));
    const QDate today = QDate::currentDate();
    // Mail looks back a week, the other channels thirty days: on the 31st the range starts on the
    // 24th or the 1st.
    beginEdit = dateEdit(this, QStringLiteral("beginEdit"), today.addDays(mail ? -7 : -30));
    endEdit = dateEdit(this, QStringLiteral("endEdit"), today);
    openButton->setVisible(drafts);
    deleteButton->setVisible(drafts);
    for (QWidget* w : {static_cast<QWidget*>(viewButton), static_cast<QWidget*>(forwardButton), static_cast<QWidget*>(cancelButton),
             static_cast<QWidget*>(downloadButton), static_cast<QWidget*>(beginEdit), static_cast<QWidget*>(endEdit)})
        w->setVisible(!drafts);

    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openButton);
    buttons->addWidget(deleteButton);
    buttons->addWidget(viewButton);
    buttons->addWidget(forwardButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    if (!drafts) {
        buttons->addWidget(new QLabel(QStringLiteral("从"), this));
        buttons->addWidget(beginEdit);
        buttons->addWidget(new QLabel(QStringLiteral("到"), this));
        buttons->addWidget(endEdit);
        buttons->addWidget(downloadButton);
    }
    layout->addLayout(buttons);

    // The header gives these pointers no value, and showPreview() tests them to know which preview
    // exists; drafts and faxes leave both null.
    previewBrowser = nullptr;
    previewText = nullptr;
    if (!drafts && channel != Channel::Fax) {
        auto* split = new QSplitter(Qt::Vertical, this);
        split->addWidget(campaignGrid);
        if (mail) {
            previewBrowser = new MailBodyBrowser(split);
            previewBrowser->setObjectName(QStringLiteral("previewBrowser"));
            // The body never keeps the keyboard: the grid's arrow keys go on working.
            previewBrowser->setFocusPolicy(Qt::NoFocus);
            split->addWidget(previewBrowser);
        } else {
            previewText = new QPlainTextEdit(split);
            previewText->setObjectName(QStringLiteral("previewText"));
            previewText->setReadOnly(true);
            previewText->setFocusPolicy(Qt::NoFocus);
            previewText->setMaximumHeight(90);
            split->addWidget(previewText);
        }
        split->setStretchFactor(0, 2);
        split->setStretchFactor(1, 1);
        layout->addWidget(split, 1);
    } else {
        layout->addWidget(campaignGrid, 1);
    }

    connect(openButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit openRequested(m_channel, currentId());
    });
    connect(deleteButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit deleteRequested(m_channel, currentId());
    });
    connect(viewButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit viewRequested(m_channel, currentId());
    });
    connect(forwardButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit forwardRequested(m_channel, currentId());
    });
    // Tests the waiting flag as well as the row, since only a campaign that still waits for its
    // day can be cancelled.
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        const int row = campaignGrid->currentRow();
        if (row >= 0 && row < m_timedWaiting.size() && m_timedWaiting[row])
            emit cancelRequested(m_channel, currentId());
    });
    connect(downloadButton, &QPushButton::clicked, this,
        [this] { emit historyRequested(m_channel, beginEdit->date(), endEdit->date()); });
    connect(campaignGrid, &QTableWidget::cellDoubleClicked, this, [this] {
        if (currentId().isEmpty())
            return;
        if (m_drafts)
            emit openRequested(m_channel, currentId());
        else
            emit viewRequested(m_channel, currentId());
    });
    connect(campaignGrid, &QTableWidget::currentCellChanged, this, [this] {
        showPreview();
        updateButtons();
    });
    updateButtons();
}

// No current row gives -1, and before the first reload() the flags are empty; either case leaves
// the button disabled.
void CampaignListPanel::updateButtons()
{
    const int row = campaignGrid->currentRow();
    cancelButton->setEnabled(row >= 0 && row < m_timedWaiting.size() && m_timedWaiting[row]);
}

// Replaces all rows with a fresh reading. The list is chosen by save position, "0" for drafts and
// "1" for sent campaigns, and the first row becomes current whatever was chosen before.
void CampaignListPanel::reload(const QSqlDatabase& db, bool byLastUpdate)
{
    m_db = db;
    const QList<CampaignRow> rows = campaignRows(db, m_channel, m_drafts ? QStringLiteral("0") : QStringLiteral("1"), byLastUpdate);
    // Without the block, currentCellChanged could run the preview against a half-filled grid. That
    // is why showPreview() and updateButtons() are called by hand at the end.
    const QSignalBlocker block(campaignGrid);
    campaignGrid->setRowCount(int(rows.size()));
    m_timedWaiting.clear();
    for (int r = 0; r < rows.size(); ++r) {
        const CampaignRow& row = rows[r];
        // One flag per row in grid order, so that index r means the same campaign in both.
        m_timedWaiting.append(waitsForTimedDay(row));
        // currentId() and rowOf() read the key from column 0, which is hidden but has to be
        // filled.
        QStringList cells {row.id, row.subject, row.time, QString::number(row.recipients), row.groupName};
        if (m_channel == Channel::Mail)
            cells.append(row.returnCount > 0 ? QString::number(row.returnCount) : QString());
        if (!m_drafts)
            cells.append(campaignStatusText(row));
        for (int c = 0; c < cells.size(); ++c)
            campaignGrid->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    if (!rows.isEmpty())
        campaignGrid->selectRow(0);
    showPreview();
    updateButtons();
}

void CampaignListPanel::showPreview()
{
    const QString id = currentId();
    if (previewBrowser) {
        const QString file = id.isEmpty() ? QString() : campaignFile(m_db, m_channel, id);
        // The same file is not loaded twice, as when only the column changes; an empty path is
        // passed on each time.
        if (file != previewBrowser->shownFile() || file.isEmpty())
            previewBrowser->showFile(file);
    }
    // Carriage returns are dropped, so a "\r\n" pair reaches the text box as one line feed.
    if (previewText)
        previewText->setPlainText(id.isEmpty() ? QString() : smsContent(m_db, id).remove(u'\r'));
}

// Empty when there is no current row or its key cell is missing; the button handlers take that as
// nothing chosen.
QString CampaignListPanel::currentId() const
{
    const int row = campaignGrid->currentRow();
    QTableWidgetItem* item = row >= 0 ? campaignGrid->item(row, 0) : nullptr;
    return item ? item->text() : QString();
}

// Compares the key exactly, row by row, and gives -1 when the grid does not hold it.
int CampaignListPanel::rowOf(const QString& id) const
{
    for (int r = 0; r < campaignGrid->rowCount(); ++r) {
        if (campaignGrid->item(r, 0) && campaignGrid->item(r, 0)->text() == id)
            return r;
    }
    return -1;
}
