#pragma once
// The account's profile: password reminder, registration, user and company data, news.
#include "../Service.h"

wire::Reply HandlePasswordReminder(Service& service, const wire::Request& request); // 9
wire::Reply HandleRegister(Service& service, const wire::Request& request);         // 15
wire::Reply HandleUserData(Service& service, const wire::Request& request);         // 25
wire::Reply HandleNews(Service& service, const wire::Request& request);             // 1

// The profile tables (and the announcements) of this service; created when missing.
void EnsureProfileTables(Database& db);
