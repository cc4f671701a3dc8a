#include "fmeMain.h"
#include "module/untModule.h"

TFrameMain::TFrameMain(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameMain"), QStringLiteral("客户管理"), parent)
{
}

QM_DECLARE_MODULE(TFrameMain)
