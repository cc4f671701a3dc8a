#include "CampaignListPanel.h"
#include "CampaignStore.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

CampaignListPanel::CampaignListPanel(Channel channel, bool drafts, QWidget* parent)
    : QWidget(parent)
    , m_channel(channel)
    , m_drafts(drafts)
{
    campaignGrid = new QTableWidget(0, 4, this);
    campaignGrid->setObjectName(QStringLiteral("campaignGrid"));
    campaignGrid->setHorizontalHeaderLabels({QStringLiteral("编号"), channel == Channel::Fax ? QStringLiteral("传真标题")
            : channel == Channel::Sms ? QStringLiteral("短信主题") : QStringLiteral("邮件主题"),
        drafts ? QStringLiteral("保存时间") : QStringLiteral("发送时间"), QStringLiteral("接收人数")});
    campaignGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    campaignGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    campaignGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    campaignGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // A time broken over two lines in a one-line row was cut off.
    campaignGrid->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    campaignGrid->setWordWrap(false);
    campaignGrid->verticalHeader()->hide();
    openButton = new QPushButton(QStringLiteral("打开"), this);
    openButton->setObjectName(QStringLiteral("openButton"));
    deleteButton = new QPushButton(QStringLiteral("删除"), this);
    deleteButton->setObjectName(QStringLiteral("deleteButton"));
    openButton->setVisible(drafts);
    deleteButton->setVisible(drafts);
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openButton);
    buttons->addWidget(deleteButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(campaignGrid, 1);
    connect(openButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit openRequested(m_channel, currentId());
    });
    connect(deleteButton, &QPushButton::clicked, this, [this] {
        if (!currentId().isEmpty())
            emit deleteRequested(m_channel, currentId());
    });
    connect(campaignGrid, &QTableWidget::cellDoubleClicked, this, [this] {
        if (m_drafts && !currentId().isEmpty())
            emit openRequested(m_channel, currentId());
    });
}

void CampaignListPanel::reload(const QSqlDatabase& db)
{
    const QList<QStringList> rows = campaignList(db, m_channel, m_drafts ? QStringLiteral("0") : QStringLiteral("1"));
    campaignGrid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 4; ++c)
            campaignGrid->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    }
    if (!rows.isEmpty())
        campaignGrid->selectRow(0);
}

QString CampaignListPanel::currentId() const
{
    const int row = campaignGrid->currentRow();
    QTableWidgetItem* item = row >= 0 ? campaignGrid->item(row, 0) : nullptr;
    return item ? item->text() : QString();
}

int CampaignListPanel::rowOf(const QString& id) const
{
    for (int r = 0; r < campaignGrid->rowCount(); ++r) {
        if (campaignGrid->item(r, 0) && campaignGrid->item(r, 0)->text() == id)
            return r;
    }
    return -1;
}
