#pragma once
// The account's profile: password reminder, registration, user and company data, news.
#include "../Service.h"

wire::Reply handlePasswordReminder(Service& service, const wire::Request& request); // 9
wire::Reply handleRegister(Service& service, const wire::Request& request);         // 15
wire::Reply handleUserData(Service& service, const wire::Request& request);         // 25
wire::Reply handleNews(Service& service, const wire::Request& request);             // 1

// The service's news, seeded into a service that has none.
void seedServiceNews(Database& db);
// The tables, and the account's profile row (an account made before profiles were kept gets
// one); outside any transaction of the caller.
void ensureProfileRow(Database& db, const std::string& userId);
