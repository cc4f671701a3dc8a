/*
 * Keeps one session record, constructed at the first call.
 */
#include "untSession.h"

TLoginInfo& LoginInfo()
{
    static TLoginInfo info;
    return info;
}
