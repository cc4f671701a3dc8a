#pragma once
// The recipient controls every compose page shares: client group, send condition, "查看",
// typed addresses and "批量导入".
#include "CampaignRules.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

class RecipientBar : public QWidget {
    Q_OBJECT
public:
    RecipientBar(Channel channel, QWidget* parent = nullptr);
    Channel channel() const { return m_channel; }
    // The chosen group's name, "" for the prompt.
    QString groupName() const;
    int condition() const;
    QString typedAddresses() const;
    void fillGroups(const QStringList& names);
    void reset();

    QComboBox* groupBox;
    QComboBox* conditionBox;
    QPushButton* viewButton;
    QLineEdit* addressEdit;
    QPushButton* importButton;
    QPushButton* suppressionButton; // "退订名单"

signals:
    void groupChosen();

private:
    Channel m_channel;
    bool m_filling = false;
};
