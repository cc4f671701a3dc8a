/*
 * Builds the recipient controls for one channel and reports what was picked in them. The first
 * entry of both combo boxes is a prompt: groupName() turns it into an empty string, while
 * condition() passes its index 0 through. The m_filling flag mutes groupChosen while fillGroups()
 * and reset() change the group box, so a page can reload groups without reacting to its own
 * change.
 */
#include "RecipientBar.h"
#include "CampaignStore.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

RecipientBar::RecipientBar(Channel channel, QWidget* parent)
    : QWidget(parent)
    , m_channel(channel)
{
    // The row is the numeric Channel value: 0 for mail, 1 for mobile numbers, 2 for fax. A new
    // channel needs a row here and an entry in hints.
    static const char* const conditions[3][4] = {
        {"所有电子邮箱客户", "有邮箱无手机号码", "有邮箱无传真", "有邮箱无地址"},
        {"所有手机号码客户", "有手机无邮箱", "有手机无传真", "有手机无地址"},
        {"所有传真号码客户", "有传真无邮箱", "有传真无手机", "有传真无地址"},
    };
    static const char* const hints[3] = {"您还可以在这里直接输入邮箱地址，多个时用分号格开",
        "您还可以在这里直接输入手机号码，多个时用分号格开", "您还可以在这里直接输入传真号码，多个时用分号格开"};
    groupBox = new QComboBox(this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setMinimumWidth(180);
    conditionBox = new QComboBox(this);
    conditionBox->setObjectName(QStringLiteral("conditionBox"));
    // The prompt takes index 0, so the four conditions are 1 to 4: for mail, condition() returns 2
    // for "有邮箱无手机号码".
    conditionBox->addItem(QStringLiteral("请选择发送条件"));
    for (const char* item : conditions[int(channel)])
        conditionBox->addItem(QString::fromUtf8(item));
    viewButton = new QPushButton(QStringLiteral("查看"), this);
    viewButton->setObjectName(QStringLiteral("viewButton"));
    addressEdit = new QLineEdit(this);
    addressEdit->setObjectName(QStringLiteral("addressEdit"));
    // The hint shows while the box is empty, never as its text.
    addressEdit->setPlaceholderText(QString::fromUtf8(hints[int(channel)]));
    importButton = new QPushButton(QStringLiteral("批量导入"), this);
    importButton->setObjectName(QStringLiteral("importButton"));
    suppressionButton = new QPushButton(QStringLiteral("退订名单"), this);
    suppressionButton->setObjectName(QStringLiteral("suppressionButton"));
    suppressionButton->setToolTip(QStringLiteral("群发时跳过的地址"));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(channel == Channel::Sms ? QStringLiteral("收信人：") : QStringLiteral("收件人："), this), 0, 0);
    layout->addWidget(groupBox, 0, 1);
    layout->addWidget(conditionBox, 0, 2);
    layout->addWidget(viewButton, 0, 3);
    layout->addWidget(addressEdit, 1, 1, 1, 3);
    layout->addWidget(importButton, 1, 4);
    layout->addWidget(suppressionButton, 0, 4);
    layout->setColumnStretch(5, 1);
    connect(groupBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            emit groupChosen();
    });
}

// Index -1 (empty box) and 0 (prompt) both mean that no group is chosen.
QString RecipientBar::groupName() const
{
    return groupBox->currentIndex() <= 0 ? QString() : groupBox->currentText();
}

int RecipientBar::condition() const
{
    return conditionBox->currentIndex();
}

QString RecipientBar::typedAddresses() const
{
    return addressEdit->text().trimmed();
}

// The first name must be the prompt, since groupName() treats index 0 as no choice. clear() and
// addItems() both move the index, hence the flag around them.
void RecipientBar::fillGroups(const QStringList& names)
{
    m_filling = true;
    groupBox->clear();
    groupBox->addItems(names);
    groupBox->setCurrentIndex(0);
    m_filling = false;
}

void RecipientBar::reset()
{
    m_filling = true;
    groupBox->setCurrentIndex(0);
    m_filling = false;
    // This needs no m_filling, as nothing in this class listens to the condition box.
    conditionBox->setCurrentIndex(0);
    addressEdit->clear();
}
