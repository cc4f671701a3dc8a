#pragma once
// A user "demo" with his own database in a program folder of its own, the session record set,
// dialogs and forms answered by script.
#include "ScriptedDialogs.h"
#include "ScriptedForms.h"
#include "TestHome.h"
#include "db/LocalDatabase.h"

#include <memory>

class ClientFixture {
public:
    explicit ClientFixture(int debugMode = 1, const QString& user = QStringLiteral("demo"));
    ~ClientFixture();

    QSqlDatabase db() const { return m_connection->db(); }
    void exec(const QString& sql, const QVariantList& values = {}) const;
    QString scalar(const QString& sql, const QVariantList& values = {}) const;
    QStringList column(const QString& sql, const QVariantList& values = {}) const;

    void addGroup(const QString& id, const QString& name, const QString& type = QStringLiteral("1")) const;
    // A client with key `id` and `name`, member of `group` (when given).
    void addClient(const QString& id, const QString& name, const QString& group) const;
    // `count` clients C<first>... named "Company <n>" in the group, in one transaction.
    void addClients(const QString& group, int count, int first = 1) const;

    // Ask dialogs get this answer; every other kind is confirmed.
    void answerAsk(int answer) { m_askAnswer = answer; }

    TestHome home;
    ScriptedDialogs dialogs;
    ScriptedForms forms;

private:
    std::unique_ptr<DbConnection> m_connection;
    int m_askAnswer = 6;
};
