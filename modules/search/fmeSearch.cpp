/*
 * Builds the search frame by passing its name and title to the base frame.
 */
#include "fmeSearch.h"
#include "module/untModule.h"

TFrameSearch::TFrameSearch(QWidget* parent)
    : TModuleFrame(QStringLiteral("TFrameSearch"), QStringLiteral("搜 索"), parent)
{
}

QM_DECLARE_MODULE(TFrameSearch)
