/*
 * Passes the account module's identifier and its displayed title to TModuleFrame.
 */
#include "fmeAccountManage.h"
#include "module/untModule.h"

TFrameAccountManage::TFrameAccountManage(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameAccountManage"), QStringLiteral("帐务管理"), parent)
{
}

QM_DECLARE_MODULE(TFrameAccountManage)
