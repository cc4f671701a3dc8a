#include "AccountsPage.h"
#include "module/Module.h"

AccountsPage::AccountsPage(QWidget* parent)
    : ModulePage(QStringLiteral("AccountsPage"), QStringLiteral("帐务管理"), parent)
{
}

QM_DECLARE_MODULE(AccountsPage)
