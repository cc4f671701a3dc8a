/*
 * Gives TModuleFrame a fixed name and title, then invokes QM_DECLARE_MODULE.
 */
#include "fmeBaseSet.h"
#include "module/untModule.h"

TFrameBaseSet::TFrameBaseSet(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameBaseSet"), QStringLiteral("基本设置"), parent)
{
}

QM_DECLARE_MODULE(TFrameBaseSet)
