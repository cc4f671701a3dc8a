#pragma once
// The synchronisation modes: downloads of the account's tables since a change time, page by
// page, and uploads of new, changed and deleted records (one record or a batch).
#include "../Service.h"

wire::Reply handleDownloadClients(Service& service, const wire::Request& request);    // 6
wire::Reply handleDownloadRecipients(Service& service, const wire::Request& request); // 8
wire::Reply handleUploadChanged(Service& service, const wire::Request& request);      // 11
wire::Reply handleUploadDeleted(Service& service, const wire::Request& request);      // 12
wire::Reply handleUploadNew(Service& service, const wire::Request& request);          // 14

// Seeds an account's demo client book (groups, clients, contacts, memberships) when the
// account has none yet. False when it had some already.
bool seedSyncDemo(Service& service, const std::string& userId);

// Rows per download page (QUILLMARCH_SERVICE_PAGE_ROWS, default 500).
int downloadPageRows();
