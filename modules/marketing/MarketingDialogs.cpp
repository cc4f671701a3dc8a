#include "MarketingDialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

MembersDialog::MembersDialog(const QString& addressTitle, const QList<QStringList>& rows, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("MembersDialog"));
    setWindowTitle(QStringLiteral("%1(共 %2 条)").arg(QStringLiteral("符合选择条件的数据")).arg(rows.size()));
    memberGrid = new QTableWidget(int(rows.size()), 3, this);
    memberGrid->setObjectName(QStringLiteral("memberGrid"));
    memberGrid->setHorizontalHeaderLabels({QStringLiteral("联系人"), QStringLiteral("公司名称"), addressTitle});
    memberGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    memberGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    memberGrid->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 3 && c < rows[r].size(); ++c)
            memberGrid->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    }
    memberGrid->resizeColumnsToContents();
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memberGrid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    resize(620, 420);
}

ImportAddressesDialog::ImportAddressesDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ImportAddressesDialog"));
    setWindowTitle(QStringLiteral("批量导入"));
    addressText = new QPlainTextEdit(this);
    addressText->setObjectName(QStringLiteral("addressText"));
    addressText->setPlaceholderText(QStringLiteral("每行一个"));
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(addressText);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    resize(420, 360);
}

QStringList ImportAddressesDialog::lines() const
{
    QStringList result;
    for (const QString& line : addressText->toPlainText().split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}
