#include "MarketingDialogs.h"
#include "CampaignStore.h"
#include "MailEditorPanel.h"
#include "ui/MessageDialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>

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

ReplyMailDialog::ReplyMailDialog(const QSqlDatabase& db, const QString& mailId, const QString& campaignSubject, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
{
    setObjectName(QStringLiteral("ReplyMailDialog"));
    setWindowTitle(QStringLiteral("编辑邮件"));
    subjectEdit = new QLineEdit(this);
    subjectEdit->setObjectName(QStringLiteral("subjectEdit"));
    mailEditor = new MailEditorPanel(this);
    mailEditor->setObjectName(QStringLiteral("mailEditor"));
    saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    auto* layout = new QVBoxLayout(this);
    auto* subject = new QHBoxLayout;
    subject->addWidget(new QLabel(QStringLiteral("邮件主题："), this));
    subject->addWidget(subjectEdit, 1);
    layout->addLayout(subject);
    layout->addWidget(mailEditor, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    resize(760, 560);

    const ReplyMail mail = loadReplyMail(db, mailId);
    m_mailId = mail.id;
    m_filePath = mail.filePath;
    m_editing = m_mailId.startsWith(u'T');
    mailEditor->loadDocument(QFileInfo::exists(m_filePath) ? m_filePath : QString(), true);
    subjectEdit->setText(QStringLiteral("re:") + campaignSubject);
    connect(saveButton, &QPushButton::clicked, this, &ReplyMailDialog::save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void ReplyMailDialog::save()
{
    ReplyMail mail {m_mailId, m_filePath, subjectEdit->text()};
    prepareReplyMail(m_db, mail);
    const bool editing = m_editing && mail.id == m_mailId;
    QString error;
    if (!mailEditor->saveDocument(mail.filePath, &error)) {
        showDialog(error, Error);
        return;
    }
    if (!storeReplyMail(m_db, mail, editing))
        return; // stays open, as when the statement changed nothing
    m_mailId = mail.id;
    m_filePath = mail.filePath;
    m_editing = true;
    showDialog(QStringLiteral("保存成功"), Infor);
    accept();
}
