#pragma once
// The detail frame under a client list: the current company's details, its contacts, and in
// the client book the buttons that add, change and delete contacts.
#include <QFrame>
#include <QSqlDatabase>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TDataGrid;
class TRowSetModel;

class TFrameSearchClientInfo : public QFrame {
    Q_OBJECT
public:
    explicit TFrameSearchClientInfo(const QSqlDatabase& db, QWidget* parent = nullptr);
    ~TFrameSearchClientInfo() override;

    QSqlDatabase db() const { return m_db; }
    QString currentClientId() const { return m_clientId; }
    void setCurrentClientId(const QString& id) { m_clientId = id; }

    // Shows row `row` of a client page (none when -1): contacts, details, summary, buttons.
    void showClient(const TRowSetModel* page, int row);
    // Re-reads the contacts of the current client; the contact `currentId` becomes current.
    void reopenContacts(const QString& currentId = {});
    // The add, modify and delete buttons (hidden where contacts are only shown).
    void setEditButtonsVisible(bool visible);
    // Where the contacts of a shown company come from: the client book's live contacts, or the
    // contacts found with search results.
    enum class TContactSource { ClientBook, SearchResults };
    void setContactSource(TContactSource source) { m_source = source; }
    // The summary memo, for hosts that show something other than a client (CR LF line ends).
    void setSummary(const QString& text);

    QFrame* RzPanel1;          // header "联系人信息" with the buttons
    QPushButton* RzButtonAdd;
    QPushButton* RzButtonModify;
    QPushButton* RzButtonDelete;
    TRowSetModel* ADOQueryLinkman;
    TDataGrid* DBGridEhLinkman;
    QFrame* RzPanel4;          // details
    QPlainTextEdit* RzMemo1;

public slots:
    void RzButtonAddClick();
    void RzButtonModifyClick();
    void RzButtonDeleteClick();

private:
    void buildDetailPanel();
    void openContacts(const QString& clientId);
    void startUpload(const QString& id, int operation);

    QSqlDatabase m_db;
    QString m_clientId;
    TContactSource m_source = TContactSource::ClientBook;
};
