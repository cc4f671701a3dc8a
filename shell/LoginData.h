#pragma once
// What the login does besides the exchange itself: the user's database, the profile rows,
// the remembered choices and "Config.ini".
#include "db/LoginInfo.h"
#include "db/LocalDatabase.h"

#include <QString>
#include <pugixml.hpp>

// A login ID names a folder of the program folder: it must stay a plain folder name.
bool isUsableUserId(const QString& userId);

// Makes sure <appPath>/<login ID>/Quillmarch.db exists (a copy of the template; an existing
// file is never overwritten) and makes it the shell's connection. On a connection error shows
// "重" + the error text and returns false.
bool ensureUserDatabase(const QString& userId);

// Writes the child elements of `row` (except BBIT and the columns the table does not have)
// into the row of `table` whose `keyColumn` is `keyValue`: insert when missing, else update.
// Throws DbError.
void storeProfileRow(const QSqlDatabase& db, const QString& table, const QString& keyColumn, const QString& keyValue,
                     pugi::xml_node row, const QStringList& skipped = {});

// Mode 25 for the user's USER_INFO row; returns its CI_SEQ_NO ("" when none or on failure).
QString downloadUserInfo(const LoginInfo& record, const QSqlDatabase& db);
// Mode 25 for the company row CI_SEQ_NO; true when it was stored.
bool downloadClientInfo(const LoginInfo& record, const QSqlDatabase& db, const QString& ciSeqNo);

// The choices of the login window, stored in one batch after a successful login.
struct LoginChoices {
    QString userId;
    QString password;
    bool rememberPassword = false;
    bool autoLogin = false;
};
// Returns "" or the batch's error text.
QString saveLoginChoices(const QSqlDatabase& db, const LoginChoices& choices);

// The remembered login of a user: USER_INFO of the valid row, password unprotected.
struct RememberedLogin {
    bool found = false;
    QString userId;
    QString password;
    bool savePassword = false;
    bool autoLogin = false;
};
RememberedLogin readRememberedLogin(const QSqlDatabase& db, const QString& userId);

// "Config.ini" in the program folder.
QString configIniPath();
QString readConfigValue(const QString& key);
void writeConfigValue(const QString& key, const QString& value);

// The password reminder (mode 9). Shows its own messages.
void requestPasswordMail(const QString& loginAddress, const QString& userId);
