#pragma once
// The two-step login exchange and the session record it fills. No window here: the caller
// shows `message` when the login fails.
#include "db/LoginInfo.h"
#include "XmlMessage.h"

#include <QDateTime>
#include <QString>

struct LoginResult {
    bool ok = false;
    QString message; // what to show when !ok
};

// Step 1 (mode 2, SERVICE_ADDRESS "GETIP") to the login address, step 2 (mode 2) to the
// address step 1 returned; on success `record` gets USER_ID and USER_PASSWORD as given and
// every field of the reply (fillLoginInfo). The record's DEBUG_MODE decides the debug copies
// ("XML/Login/Login.xml", "Login_return.xml"). The record is left alone on failure. Shows the
// busy notices when `busyNotice` and called on the UI thread; shows no dialog.
LoginResult loginRequest(const QString& loginAddress, const QString& userId, const QString& password,
    LoginInfo& record, bool busyNotice = true);

// Fills the reply's fields into the record: HEADER.SESSION_ID and BODY.RESULT_DETAIL.*, each
// with its default when missing or unreadable; LAST_LOGIN_TIME falls back to SYS_DATE_TIME,
// then to `now`.
void fillLoginInfo(const XmlMessage& reply, LoginInfo& record, const QDateTime& now = QDateTime::currentDateTime());
