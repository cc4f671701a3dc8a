/*
 * Gives the base frame its name and title, and declares the module.
 */
#include "fmeMarket.h"
#include "module/untModule.h"

TFrameMarket::TFrameMarket(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameMarket"), QStringLiteral("营销群发"), parent)
{
}

QM_DECLARE_MODULE(TFrameMarket)
