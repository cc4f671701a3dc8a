#pragma once
// The settings page's logic: input rules, the requests of modes 7 and 0, and the local rows
// written once the service accepted them.
#include "db/LocalDatabase.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A registered capital: empty, or a decimal number ("12.5", "-3") with at most a unit of money
// after it ("500万", "1.2亿元"); no other text, no exponent.
bool isCapitalText(const QString& text);

// The password form's rules, all three texts taken without surrounding blanks. "" when the
// change may be sent; otherwise the message to show. `loginPassword` is the password of the
// login (a second change in one run still names that one).
QString passwordChangeError(const QString& oldText, const QString& newText, const QString& confirmText,
    const QString& loginPassword);

using Fields = QList<QPair<QString, QString>>; // column, value ("" gives no element)

enum class SettingsKind { Company = 0, Personal = 1, Password = 2 };

class ProfileSettings {
public:
    ProfileSettings(const QSqlDatabase& db, const QString& userId);

    // The user's USER_INFO and CLIENT_INFO rows as column -> text (empty when missing).
    QHash<QString, QString> userRow() const;
    QHash<QString, QString> companyRow() const;

    // Sends the fields (kind Company: CLIENT_INFO, Personal: USER_INFO) with mode 7 and, when the
    // service accepts, writes them to the local row with IS_UPLOAD = '1'. Messages are shown.
    bool postProfile(SettingsKind kind, const Fields& fields);
    // Mode 0 with the digests of the old and the new password; on success the remembered
    // password follows the new one (or is dropped when it cannot be protected).
    bool postPassword(const QString& oldPassword, const QString& newPassword);

    struct LoginChoice {
        bool rememberPassword = false;
        bool autoLogin = false;
    };
    LoginChoice loginChoice() const;
    // Stores the choice; a remembered password is kept protected, auto-login needs one.
    // "" or the error text.
    QString saveLoginChoice(LoginChoice choice, const QString& password);

    // Names of a lookup table for a drop-down list ("未处理客户"/"未处理商机" skipped).
    QStringList names(const QString& sql, const QVariantList& values = {}) const;

private:
    QString storeRememberedPassword(const QString& password);

    QSqlDatabase m_db;
    QString m_userId;
};
