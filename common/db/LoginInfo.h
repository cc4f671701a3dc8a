#pragma once
// The session record handed from the shell to every module, and this deliverable's copy of it.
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
    double amount = 0;
    double faxLocalPrice = 0;
    double faxLongPrice = 0;
    double smsPrice = 0;
    double mailPrice = 0;
    int pageMaxCount = 10;
    QString noSearchConfig;
};

// The shared session record of this deliverable (shell or module). Every shared routine
// (request headers, logging, download, upload) reads this copy.
LoginInfo& loginInfo();
