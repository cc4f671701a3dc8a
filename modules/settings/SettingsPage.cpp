#include "SettingsPage.h"
#include "module/Module.h"

SettingsPage::SettingsPage(QWidget* parent)
    : ModulePage(QStringLiteral("SettingsPage"), QStringLiteral("基本设置"), parent)
{
}

QM_DECLARE_MODULE(SettingsPage)
