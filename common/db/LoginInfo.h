#pragma once
// The session record handed from the shell to every module, and this deliverable's copy of it.
#include "protocol/Money.h"

#include <QDateTime>
#include <QString>

struct LoginInfo {
    int debugMode = 0;
    QString userId;
    QString userPassword;
    QString sessionId;
    int loginCount = 1;
    QDateTime lastLoginTime;
    QString serviceAddress;
    QString companyName;
    Money amount;
    Money faxLocalPrice;
    Money faxLongPrice;
    Money smsPrice;
    Money mailPrice;
    int pageMaxCount = 10;
    QString noSearchConfig;
};

// The shared session record of this deliverable (shell or module). Every shared routine
// (request headers, logging, download, upload) reads this copy.
LoginInfo& loginInfo();
