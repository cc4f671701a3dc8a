#pragma once
// The columns every company list shows: the client book's clients and the search's results.
#include "ui/RowSetModel.h"

// Tick box, company name, phone, mobile, fax and address.
QList<GridColumn> companyListColumns();
