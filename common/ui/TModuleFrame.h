#pragma once
// Root frame of a module page: owns the module's own connection to the user's database.
#include "db/untSession.h"
#include "db/untSystem.h"
#include <QFrame>
#include <memory>

class QLabel;
class QVBoxLayout;

class TModuleFrame : public QFrame {
    Q_OBJECT
public:
    TModuleFrame(const QString& className, const QString& caption, QWidget* parent = nullptr);
    ~TModuleFrame() override;

    QSqlDatabase db() const { return m_connection->db(); }
    // "" when the user's database is open, else why not.
    QString dbError() const { return m_dbError; }
    QString caption() const { return m_caption; }
    // This module's own session record (virtual: reached through the module's own code).
    virtual TLoginInfo& session();

protected:
    QVBoxLayout* frameLayout() const { return m_layout; }

private:
    std::unique_ptr<TDbConnection> m_connection;
    QString m_dbError;
    QString m_caption;
    QVBoxLayout* m_layout;
    QLabel* m_captionLabel;
};
