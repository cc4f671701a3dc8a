/*
 * Creates the session record at the first call and shares it afterwards.
 */
#include "LoginInfo.h"

LoginInfo& loginInfo()
{
    static LoginInfo info;
    return info;
}
