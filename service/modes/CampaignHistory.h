#pragma once
// The history of sent campaigns, for a program folder that did not send them: the campaigns of
// a date range with their recipients and results (modes 17 to 20) and a mail's attachments
// (mode 16), all from what the campaign mode stored and delivered.
#include "../Service.h"

wire::Reply handleMailAttachments(Service& service, const wire::Request& request);     // 16
wire::Reply handleMailHistory(Service& service, const wire::Request& request);         // 17
wire::Reply handleSmsHistory(Service& service, const wire::Request& request);          // 18
wire::Reply handleFaxHistory(Service& service, const wire::Request& request);          // 19
wire::Reply handleOpportunityHistory(Service& service, const wire::Request& request);  // 20
