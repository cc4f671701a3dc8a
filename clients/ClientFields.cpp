/*
 * Holds the column lists shared by the client form, the import and the contact upload, each built
 * on first use and returned by reference to one static list. Their order matters to the code that
 * walks them.
 */
#include "ClientFields.h"

namespace {
QStringList split(const char16_t* text)
{
    return QString::fromUtf16(text).split(u' ', Qt::SkipEmptyParts);
}
} // namespace

const QStringList& contactUploadColumns()
{
    static const QStringList columns = split(u"ID HEAD_SEQ_NO LINKMAN TITLE PHONE1 MOBILE EMAIL1 MSN QQ DATA_SOURCE");
    return columns;
}

const QList<ClientField>& clientFormFields()
{
    // COMPANY_NAME must stay first, because the import recognises the required name column by
    // index 0. The blanks that pad the captions are for display, and the import strips them before
    // comparing.
    static const QList<ClientField> fields = {
        {u"COMPANY_NAME", u"公司名称：", 100, "companyNameEdit"},
        {u"PHONE", u"电    话：", 100, "phoneEdit"},
        {u"FAX", u"传    真：", 100, "faxEdit"},
        {u"ENTERPRISE_TYPE", u"企业类型：", 100, "companyTypeEdit"},
        {u"TURNOVER", u"年营业额：", 100, "turnoverEdit"},
        {u"OWN_TRADE_TYPE1", u"经营模式：", 100, "businessModelEdit"},
        {u"FOUND_DATE", u"成立时间：", 50, "foundedEdit"},
        {u"OWN_INDUSTRY1", u"主营行业：", 250, "industryEdit"},
        {u"REGISTER_ADDRESS", u"公司地址：", 255, "addressEdit"},
        {u"ZIP", u"邮    编：", 100, "zipEdit"},
        {u"EMAIL", u"电子邮箱：", 100, "emailEdit"},
        {u"LEGAL_REPRESENTATIVE", u"法人代表：", 50, "legalRepresentativeEdit"},
        {u"CAPITAL", u"注册资本：", 50, "capitalEdit"},
        {u"EMPLOYEES", u"职工人数：", 50, "employeesEdit"},
        {u"DEAL_BRAND", u"主营产品：", 255, "productsEdit"},
        {u"URL1", u"公司网址：", 255, "websiteEdit"},
    };
    return fields;
}

const QStringList& clientDetailFields()
{
    // The form's one-line fields without COMPANY_NAME, in a slightly different order: CAPITAL
    // precedes LEGAL_REPRESENTATIVE here, and DEAL_BRAND precedes EMPLOYEES.
    static const QStringList fields = split(
        u"PHONE FAX ENTERPRISE_TYPE TURNOVER OWN_TRADE_TYPE1 FOUND_DATE OWN_INDUSTRY1 REGISTER_ADDRESS ZIP EMAIL "
        u"CAPITAL LEGAL_REPRESENTATIVE DEAL_BRAND EMPLOYEES URL1");
    return fields;
}
