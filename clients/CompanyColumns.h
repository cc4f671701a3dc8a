#pragma once
// The columns every company list shows (the client book's clients and the search's results), and
// those of the lists of found business opportunities.
#include "ui/RowSetModel.h"

class DataGrid;
class QWidget;

// Tick box, company name, phone, mobile, fax and address.
QList<GridColumn> companyListColumns();

// Tick box, topic, direction, type, release and closing dates (to the minute), company name.
QList<GridColumn> opportunityListColumns();

// Rows of found companies or opportunities: the unread ones (IS_READ "0") are drawn bold.
class ReadMarkRows : public RowSetModel {
public:
    using RowSetModel::RowSetModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

// The grid of found companies over `rows` (companyListColumns), and the found opportunities'
// rows and grid (VIEW_BUSINESS_SEARCH by LIST_SEQ_NO); each named as its object name.
DataGrid* makeCompanyGrid(RowSetModel* rows, const QString& name, QWidget* parent);
ReadMarkRows* makeOpportunityRows(QObject* parent);
DataGrid* makeOpportunityGrid(RowSetModel* rows, QWidget* parent);
