#pragma once
// The columns every company list shows (the client book's clients and the search's results), and
// those of the lists of found business opportunities.
#include "ui/RowSetModel.h"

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
