#include "SearchPage.h"
#include "module/Module.h"

SearchPage::SearchPage(QWidget* parent)
    : ModulePage(QStringLiteral("SearchPage"), QStringLiteral("搜 索"), parent)
{
}

QM_DECLARE_MODULE(SearchPage)
