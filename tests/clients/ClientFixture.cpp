/*
 * Builds a test database and session for the client tests and offers SQL shortcuts to fill and
 * inspect it. The constructor creates the user's folder, resets the shared session record, opens
 * the connection and then scripts the dialog answers. The add helpers write rows through exec,
 * while scalar and column read back what the code under test left.
 */
#include "ClientFixture.h"
#include "db/LoginInfo.h"
#include "ui/MessageDialog.h"

#include <QSqlQuery>

ClientFixture::ClientFixture(int debugMode, const QString& user)
{
    const QString folder = home.createUserDatabase(user);
    // The record is shared by the whole program, so clearing it keeps a session id from an earlier
    // fixture out of this one.
    loginInfo() = LoginInfo{};
    loginInfo().userId = user;
    loginInfo().debugMode = debugMode;
    m_connection = std::make_unique<DbConnection>(QStringLiteral("client-test"));
    if (!DatabaseOpener(m_connection->db()).open(folder).isEmpty())
        qFatal("cannot open the test database");
    // The log goes where a module frame would send it.
    setMainConnection(m_connection->db());
    // The dialog must already be listed in shown() when this runs, because constLast() needs a
    // non-empty list.
    dialogs.setInspector([this](QDialog*) {
        return dialogs.shown().constLast().kind == Ask ? m_askAnswer : kDialogYes;
    });
}

ClientFixture::~ClientFixture() = default;

void ClientFixture::exec(const QString& sql, const QVariantList& values) const
{
    QSqlQuery query;
    openSql(query, db(), sql, values);
}

QString ClientFixture::scalar(const QString& sql, const QVariantList& values) const
{
    QSqlQuery query;
    openSql(query, db(), sql, values);
    // No row and a NULL value both come back as an empty string.
    return query.next() ? query.value(0).toString() : QString();
}

QStringList ClientFixture::column(const QString& sql, const QVariantList& values) const
{
    QSqlQuery query;
    openSql(query, db(), sql, values);
    QStringList list;
    while (query.next())
        list.append(query.value(0).toString());
    return list;
}

void ClientFixture::addGroup(const QString& id, const QString& name, const QString& type) const
{
    exec(QStringLiteral("INSERT INTO CLIENT_BUSINESS_GROUP (ID, NAME, TYPE, IS_UPLOAD, CREATE_TIME) "
                        "VALUES (?, ?, ?, '1', '2026-01-02 03:04:05')"),
         {id, name, type});
}

void ClientFixture::addClient(const QString& id, const QString& name, const QString& group) const
{
    exec(QStringLiteral("INSERT INTO COMPANY_DATA (HEAD_SEQ_NO, COMPANY_NAME, PHONE, IS_UPLOAD) VALUES (?, ?, ?, '1')"),
         {id, name, QString(QStringLiteral("010-") + id)});
    if (!group.isEmpty())
        exec(QStringLiteral("INSERT INTO COMPANY_DATA_QUOTE (GROUP_ID, COMPANY_DATA_ID, IS_UPLOAD) VALUES (?, ?, '1')"),
             {group, id});
}

void ClientFixture::addClients(const QString& group, int count, int first) const
{
    beginWrite(db());
    // With first 5 and count 3 this adds C5, C6 and C7.
    for (int i = first; i < first + count; ++i)
        addClient(QStringLiteral("C%1").arg(i), QStringLiteral("Company %1").arg(i), group);
    commitWrite(db());
}
