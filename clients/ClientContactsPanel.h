#pragma once
// The detail frame under a client list: the current company's details, its contacts, and in
// the client book the buttons that add, change and delete contacts.
#include <QFrame>
#include <QList>
#include <QSqlDatabase>

#include <utility>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class DataGrid;
class RowSetModel;

class ClientContactsPanel : public QFrame {
    Q_OBJECT
public:
    explicit ClientContactsPanel(const QSqlDatabase& db, QWidget* parent = nullptr);
    ~ClientContactsPanel() override;

    QSqlDatabase db() const { return m_db; }
    QString currentClientId() const { return m_clientId; }
    void setCurrentClientId(const QString& id) { m_clientId = id; }

    // Shows row `row` of a client page (none when -1): contacts, details, summary, buttons.
    void showClient(const RowSetModel* page, int row);
    // Re-reads the contacts of the current client; the contact `currentId` becomes current.
    void reopenContacts(const QString& currentId = {});
    // The add, modify and delete buttons (hidden where contacts are only shown).
    void setEditButtonsVisible(bool visible);
    // Where the contacts of a shown company come from: the client book's live contacts, or the
    // contacts found with search results.
    enum class ContactSource { ClientBook, SearchResults };
    void setContactSource(ContactSource source) { m_source = source; }
    // The summary memo, for hosts that show something other than a client (CR LF line ends).
    void setSummary(const QString& text);

    QFrame* contactsHeader;          // header "联系人信息" with the buttons
    QPushButton* addContactButton;
    QPushButton* editContactButton;
    QPushButton* deleteContactButton;
    RowSetModel* contactRows;
    DataGrid* contactGrid;
    QFrame* detailPanel;          // details
    QPlainTextEdit* summaryText;

public slots:
    void addContact();
    void editContact();
    void deleteCurrentContact();

private:
    friend void layOutContactsPanel(ClientContactsPanel* frame, int hostWidth);

    void buildDetailPanel();
    void openContacts(const QString& clientId);
    void startUpload(const QString& id, int operation);

    QSqlDatabase m_db;
    QString m_clientId;
    ContactSource m_source = ContactSource::ClientBook;
    // The detail panel's widgets, grouped as the layout moves them.
    QList<std::pair<QLineEdit*, QString>> m_valueEdits; // value edit, column
    QList<QLineEdit*> m_leftValues; // but the address, which spans its row
    QList<QLabel*> m_rightLabels;
    QList<QLineEdit*> m_rightValues;
    QLineEdit* m_addressEdit = nullptr;
};
