/*
 * Defines the columns and grids for company and opportunity lists, so that dialogs showing them
 * look alike. The row set carries the columns and the grid only their widths, so each width list
 * must follow the order of its column list. ReadMarkRows adds the bold type for unread rows.
 */
#include "CompanyColumns.h"
#include "ui/DataGrid.h"

#include <QFont>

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

QList<GridColumn> opportunityListColumns()
{
    // Keeps the first 16 characters, which cuts the seconds from a "yyyy-MM-dd HH:mm:ss" text. An
    // empty value stays empty.
    const auto minutes = [](const QVariant& value) { return value.toString().left(16); };
    return {
        {QStringLiteral("BBIT"), QString(), true, {}},
        {QStringLiteral("TOPIC"), QStringLiteral("商机名称"), false, {}},
        {QStringLiteral("DIRECTION"), QStringLiteral("供求方向"), false, {}},
        {QStringLiteral("INFORMATION_TYPE"), QStringLiteral("商机类型"), false, {}},
        {QStringLiteral("RELEASE_DATE"), QStringLiteral("发布日期"), false, minutes},
        {QStringLiteral("THRU_DATE"), QStringLiteral("截止日期"), false, minutes},
        {QStringLiteral("COMPANY_NAME"), QStringLiteral("客户名称"), false, {}},
    };
}

// Answers only the font role itself, and only if the query delivered IS_READ; everything else goes
// to RowSetModel. Just the value "0" is bold, so a row turns normal once its mark becomes "1".
QVariant ReadMarkRows::data(const QModelIndex& index, int role) const
{
    if (role == Qt::FontRole && index.isValid() && hasField(QStringLiteral("IS_READ"))) {
        QFont font;
        font.setBold(text(index.row(), QStringLiteral("IS_READ")) == u"0");
        return font;
    }
    return RowSetModel::data(index, role);
}

// Replaces the columns of the row set passed in, but leaves its table to the caller.
DataGrid* makeCompanyGrid(RowSetModel* rows, const QString& name, QWidget* parent)
{
    rows->setColumns(companyListColumns());
    auto* grid = new DataGrid(parent);
    grid->setObjectName(name);
    grid->setRowSet(rows);
    // Six widths for the six entries of companyListColumns, in the same order.
    grid->setColumnWidths({34, 240, 120, 110, 120, 260});
    return grid;
}

// Sets table, key and columns together, so the rows are ready to open and to write back.
ReadMarkRows* makeOpportunityRows(QObject* parent)
{
    auto* rows = new ReadMarkRows(parent);
    rows->setObjectName(QStringLiteral("opportunityRows"));
    rows->setTable(QStringLiteral("VIEW_BUSINESS_SEARCH"), {QStringLiteral("LIST_SEQ_NO")});
    rows->setColumns(opportunityListColumns());
    return rows;
}

// Sets no columns itself: the rows should come from makeOpportunityRows, whose seven columns the
// widths below match.
DataGrid* makeOpportunityGrid(RowSetModel* rows, QWidget* parent)
{
    auto* grid = new DataGrid(parent);
    grid->setObjectName(QStringLiteral("opportunityGrid"));
    grid->setRowSet(rows);
    grid->setColumnWidths({34, 200, 70, 70, 120, 120, 240});
    return grid;
}
