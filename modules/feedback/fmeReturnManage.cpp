/*
 * Passes the base frame its name and title, and nothing more.
 */
#include "fmeReturnManage.h"
#include "module/untModule.h"

TFrameReturnManage::TFrameReturnManage(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameReturnManage"), QStringLiteral("反馈管理"), parent)
{
}

QM_DECLARE_MODULE(TFrameReturnManage)
