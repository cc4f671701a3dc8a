#pragma once
// Root frame of a module page: owns the module's own connection to the user's database.
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"
#include <QFrame>
#include <memory>

class QLabel;
class QVBoxLayout;

class ModulePage : public QFrame {
    Q_OBJECT
public:
    ModulePage(const QString& className, const QString& caption, QWidget* parent = nullptr);
    ~ModulePage() override;

    QSqlDatabase db() const { return m_connection->db(); }
    // "" when the user's database is open, else why not.
    QString dbError() const { return m_dbError; }
    QString caption() const { return m_caption; }
    // This module's own session record (virtual: reached through the module's own code).
    virtual LoginInfo& session();

    // Another page changed the balance or the password of the session: this module's copy of
    // the record follows ("" leaves a value as it is). Called by the main window.
    Q_INVOKABLE void takeSessionChange(const QString& balance, const QString& password);

protected:
    QVBoxLayout* frameLayout() const { return m_layout; }
    // Hands this module's balance and password to the main window, which passes them on to the
    // shell's record and every other page: each deliverable holds a copy of its own.
    void publishSessionChange();
    // After takeSessionChange: a page showing the balance shows it afresh.
    virtual void sessionChanged() {}
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<DbConnection> m_connection;
    QString m_dbError;
    QString m_caption;
    QVBoxLayout* m_layout;
    QLabel* m_captionLabel;
    bool m_layoutChecked = false;
};
