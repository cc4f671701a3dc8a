#pragma once
// The feedback page: sent mails with answers, per mail the count of each receipt and the clients
// who answered, a find box, the guide page and the shop-feedback web page.
#include "ui/ModulePage.h"
#include "MailReceipts.h"

#include <QDialog>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTreeWidget;

// The clients who answered one receipt of a mail.
class AnsweringClientsDialog : public QDialog {
    Q_OBJECT
public:
    AnsweringClientsDialog(const QString& title, const QList<QStringList>& rows, QWidget* parent = nullptr);
    QTableWidget* clientGrid;
    QPushButton* closeButton;
};

class FeedbackPage : public ModulePage {
    Q_OBJECT
public:
    explicit FeedbackPage(QWidget* parent = nullptr);
    ~FeedbackPage() override;

    enum Page { MailPage = 0, GuidePage = 1 };

    QTreeWidget* sideBar;
    QStackedWidget* pageStack;
    QLineEdit* findEdit;
    QPushButton* findButton;
    QTableWidget* mailGrid;
    QLabel* subjectLabel;
    QTableWidget* receiptGrid;
    QCheckBox* hideGuideCheck;
    QPushButton* guideDoneButton;

    // How a web page is opened (the desktop's browser; tests record it).
    std::function<void(const QUrl&)> openUrl;
    static QUrl shopFeedbackUrl(const QString& base, const QString& userId);

public slots:
    // Brings the latest answers from the service (outside test mode) and lists the mails.
    void refreshMailFeedback();
    void loadMails();
    void showReceipts();
    void openAnsweringClients(int receiptRow);
    void findMail();
    void openShopFeedback();
    void saveGuideChoice(bool hide);

private:
    std::unique_ptr<MailReceipts> m_receipts;
    QList<ReceiptMail> m_mails;
    QList<ReceiptRow> m_rows;
};
