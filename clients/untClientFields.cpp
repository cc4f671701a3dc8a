/*
 * Supplies the fixed column and field lists behind the contact upload, the client form and the
 * detail panel. Each list is a function-local static, built on the first call and handed out by
 * const reference, so callers share one copy.
 */
#include "untClientFields.h"

namespace {
QStringList split(const char16_t* text)
{
    // Skipping empty parts keeps a doubled or trailing blank from turning into a column without a
    // name.
    return QString::fromUtf16(text).split(u' ', Qt::SkipEmptyParts);
}
} // namespace

const QStringList& LinkmanUploadColumns()
{
    static const QStringList columns = split(u"ID HEAD_SEQ_NO LINKMAN TITLE PHONE1 MOBILE EMAIL1 MSN QQ DATA_SOURCE");
    return columns;
}

const QList<TClientField>& ClientFormFields()
{
    static const QList<TClientField> fields = {
        {u"COMPANY_NAME", u"公司名称：", 100},
        {u"PHONE", u"电    话：", 100},
        {u"FAX", u"传    真：", 100},
        {u"ENTERPRISE_TYPE", u"企业类型：", 100},
        {u"TURNOVER", u"年营业额：", 100},
        {u"OWN_TRADE_TYPE1", u"经营模式：", 100},
        {u"FOUND_DATE", u"成立时间：", 50},
        {u"OWN_INDUSTRY1", u"主营行业：", 250},
        {u"REGISTER_ADDRESS", u"公司地址：", 255},
        {u"ZIP", u"邮    编：", 100},
        {u"EMAIL", u"电子邮箱：", 100},
        {u"LEGAL_REPRESENTATIVE", u"法人代表：", 50},
        {u"CAPITAL", u"注册资本：", 50},
        {u"EMPLOYEES", u"职工人数：", 50},
        {u"DEAL_BRAND", u"主营产品：", 255},
        {u"URL1", u"公司网址：", 255},
    };
    return fields;
}

const QStringList& ClientDetailFields()
{
    // The two literals join into one string; the blank after EMAIL is what keeps EMAIL and CAPITAL
    // two fields.
    static const QStringList fields = split(
        u"PHONE FAX ENTERPRISE_TYPE TURNOVER OWN_TRADE_TYPE1 FOUND_DATE OWN_INDUSTRY1 REGISTER_ADDRESS ZIP EMAIL "
        u"CAPITAL LEGAL_REPRESENTATIVE DEAL_BRAND EMPLOYEES URL1");
    return fields;
}
