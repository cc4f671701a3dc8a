#include "fmeHome.h"
#include "module/untModule.h"

TFrameHome::TFrameHome(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameHome"), QStringLiteral("首页"), parent)
{
}

QM_DECLARE_MODULE(TFrameHome)
