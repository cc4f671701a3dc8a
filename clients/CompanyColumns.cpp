#include "CompanyColumns.h"

QList<GridColumn> companyListColumns()
{
    return {
        {QStringLiteral("BBIT"), QString(), true, {}},
        {QStringLiteral("COMPANY_NAME"), QStringLiteral("公司名称"), false, {}},
        {QStringLiteral("PHONE"), QStringLiteral("电话"), false, {}},
        {QStringLiteral("MOBILE"), QStringLiteral("移动电话"), false, {}},
        {QStringLiteral("FAX"), QStringLiteral("传真"), false, {}},
        {QStringLiteral("REGISTER_ADDRESS"), QStringLiteral("地址"), false, {}},
    };
}
