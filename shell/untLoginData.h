#pragma once
// What the login does besides the exchange itself: the user's database, the profile rows,
// the remembered choices and "Config.ini".
#include "db/untSession.h"
#include "db/untSystem.h"

#include <QString>
#include <pugixml.hpp>

// A login ID names a folder of the program folder: it must stay a plain folder name.
bool IsUsableUserId(const QString& userId);

// Makes sure <GetAppPath>/<login ID>/Quillmarch.db exists (a copy of the template; an existing
// file is never overwritten) and makes it the shell's connection. On a connection error shows
// "重" + the error text and returns false.
bool EnsureUserDatabase(const QString& userId);

// Writes the child elements of `row` (except BBIT and the columns the table does not have)
// into the row of `table` whose `keyColumn` is `keyValue`: insert when missing, else update.
// Throws DbError.
void StoreProfileRow(const QSqlDatabase& db, const QString& table, const QString& keyColumn, const QString& keyValue,
                     pugi::xml_node row, const QStringList& skipped = {});

// Mode 25 for the user's USER_INFO row; returns its CI_SEQ_NO ("" when none or on failure).
QString DownloadUserInfo(const TLoginInfo& record, const QSqlDatabase& db);
// Mode 25 for the company row CI_SEQ_NO; true when it was stored.
bool DownloadClientInfo(const TLoginInfo& record, const QSqlDatabase& db, const QString& ciSeqNo);

// The choices of the login window, stored in one batch after a successful login.
struct TLoginChoices {
    QString userId;
    QString password;
    bool rememberPassword = false;
    bool autoLogin = false;
};
// Returns "" or the batch's error text.
QString SaveLoginChoices(const QSqlDatabase& db, const TLoginChoices& choices);

// The remembered login of a user: USER_INFO of the valid row, password unprotected.
struct TRememberedLogin {
    bool found = false;
    QString userId;
    QString password;
    bool savePassword = false;
    bool autoLogin = false;
};
TRememberedLogin ReadRememberedLogin(const QSqlDatabase& db, const QString& userId);

// "Config.ini" in the program folder.
QString ConfigIniPath();
QString ReadConfigValue(const QString& key);
void WriteConfigValue(const QString& key, const QString& value);

// The password reminder (mode 9). Shows its own messages.
void RequestPasswordMail(const QString& loginAddress, const QString& userId);
