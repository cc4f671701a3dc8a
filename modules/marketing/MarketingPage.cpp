#include "MarketingPage.h"
#include "module/Module.h"

MarketingPage::MarketingPage(QWidget* parent)
    : ModulePage(QStringLiteral("MarketingPage"), QStringLiteral("营销群发"), parent)
{
}

QM_DECLARE_MODULE(MarketingPage)
