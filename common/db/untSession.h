#pragma once
// The session record handed from the shell to every module, and this deliverable's copy of it.
#include <QDateTime>
#include <QString>

struct TLoginInfo {
    int DEBUG_MODE = 0;
    QString USER_ID;
    QString USER_PASSWORD;
    QString SESSION_ID;
    int LOGIN_NUM = 1;
    QDateTime LAST_LOGIN_TIME;
    QString SERVICE_ADDRESS;
    QString COMPANY_NAME;
    double AMOUNT = 0;
    double CONFIG_FAX_LOCAL_PRICE = 0;
    double CONFIG_FAX_LONG_PRICE = 0;
    double CONFIG_MSG_PRICE = 0;
    double CONFIG_MAIL_PRICE = 0;
    int PAGE_MAX_COUNT = 10;
    QString NO_SEARCH_CONFIG;
};

// The shared session record of this deliverable (shell or module). Every shared routine
// (request headers, logging, download, upload) reads this copy.
TLoginInfo& LoginInfo();
