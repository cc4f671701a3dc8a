#pragma once
// Logs the demo account in through the real login exchange and makes it the program's session.
// Header only: the service fixture links Qt Core alone, the tests including this link the core.
#include "ServiceProcess.h"
#include "db/LoginInfo.h"
#include "protocol/LoginExchange.h"

inline bool logInDemo(const ServiceProcess& service)
{
    LoginInfo record;
    if (!loginRequest(service.address(), QStringLiteral("demo"), ServiceProcess::demoPassword(), record, false).ok)
        return false;
    record.debugMode = 0;
    loginInfo() = record;
    return true;
}
