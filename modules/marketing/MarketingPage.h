#pragma once
// The mass-sending page: mail, SMS and fax campaigns to the clients of a group and to typed
// addresses, their drafts and sent lists. Saving stores the campaign and its recipients;
// sending checks the balance, shows the exact charge and submits to the service.
#include "CampaignStore.h"
#include "ui/ModulePage.h"

class CampaignListPanel;
class MailEditorPanel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class RecipientBar;

class MarketingPage : public ModulePage {
    Q_OBJECT
public:
    enum PageIndex {
        MailPage, SentMailPage, MailDraftPage, SmsPage, SentSmsPage, SmsDraftPage,
        FaxPage, SentFaxPage, FaxDraftPage, LabelPage, GuidePage
    };
    explicit MarketingPage(QWidget* parent = nullptr);

    // Side bar items by section and position, as the person clicks them.
    void openItem(int section, int item);
    int currentPage() const;

    // Compose actions (buttons call these; tests too).
    bool addAttachment(const QString& path);
    bool chooseFaxDocument(const QString& path);
    bool saveMail();
    void sendMail();
    bool saveSms();
    void sendSms();
    bool saveFax();
    void sendFax();
    // "发送测试": the composition once to the user's own address of the channel.
    void sendTest(Channel channel);
    void openDraft(Channel channel, const QString& id);
    void viewMembers(Channel channel);
    void importAddresses(Channel channel);
    void editReplyMail(int option);
    // Sent lists and drafts (MarketingHistory.cpp).
    void viewCampaign(Channel channel, const QString& id);
    void forwardCampaign(Channel channel, const QString& id);
    void editSuppression(Channel channel);
    void cancelTimedSending(Channel channel, const QString& id);
    void askDeleteDraft(Channel channel, const QString& id);
    // Campaigns of a date range from the service; false when refused or failed.
    bool downloadHistory(Channel channel, const QDate& begin, const QDate& end);

    QString mailId() const { return m_mailId; }
    QString smsId() const { return m_msgId; }
    QString faxId() const { return m_faxId; }
    RecipientBar* recipients(Channel channel) const;
    CampaignListPanel* campaignList(int page) const;

    QTreeWidget* sideBar;
    QStackedWidget* pages;
    // Mail
    RecipientBar* mailRecipients;
    QLineEdit* subjectEdit;
    QPushButton* attachButton;
    QListWidget* attachmentList;
    MailEditorPanel* mailEditor;
    QCheckBox* receiptCheck;
    QComboBox* receiptCountBox;
    QLineEdit* receiptEdits[3];
    QPushButton* replyMailButtons[3];
    QPushButton* sendMailButton;
    QPushButton* testMailButton;
    QPushButton* saveMailButton;
    QPushButton* receiptHelpButton;
    // SMS
    RecipientBar* smsRecipients;
    QLineEdit* smsSubjectEdit;
    QPlainTextEdit* smsTextEdit;
    QLabel* wordCountLabel;
    QCheckBox* smsTimingCheck;
    QDateEdit* smsTimingEdit;
    QPushButton* sendSmsButton;
    QPushButton* testSmsButton;
    QPushButton* saveSmsButton;
    // Fax
    RecipientBar* faxRecipients;
    QLineEdit* faxSubjectEdit;
    QPushButton* faxDocumentButton;
    QListWidget* faxDocumentList;
    QPushButton* sendFaxButton;
    QPushButton* testFaxButton;
    QPushButton* saveFaxButton;
    // Guide
    QCheckBox* noGuideCheck;

private:
    QWidget* buildMailPage();
    QWidget* buildSmsPage();
    QWidget* buildFaxPage();
    QWidget* buildGuidePage();
    void showPage(int page);
    void resetCompose(Channel channel);
    void fillGroups();
    void checkGroupUploaded(Channel channel);
    void showSmsCount();
    void removeAttachment();
    void toggleReceipts(bool on);
    void showReceiptOptions();
    Composition composition(Channel channel) const;
    // The common end of a send: confirmation, submission, the sent list.
    void confirmAndSubmit(Channel channel, QString& id, const QString& question, Money charge);
    Prices prices();
    void connectList(CampaignListPanel* list);
    // Brings the channel's recipient results up to date once per page life, never after a send.
    void refreshSentList(Channel channel);
    // A downloaded mail's attachments, fetched before it is shown or forwarded.
    void fetchAttachments(Channel channel, const QString& id);

    int m_editMode = 0; // 0 new composition, 2 a stored campaign row
    QString m_mailFile;
    QString m_mailId;
    SaveResult m_saved; // the last save: its recipient count and summed charge
    QString m_msgId;
    QString m_faxId;
    bool m_sending = false;
    QString m_lastSmsText;
    QString m_replyMailIds[3];
    QList<CampaignListPanel*> m_lists; // pages 1, 2, 4, 5, 7, 8
    bool m_justSent = false;
    bool m_listFetched[3] = {false, false, false};
};
