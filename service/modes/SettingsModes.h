#pragma once
// The account's own settings: password change and the user's and the company's profile.
#include "../Service.h"

wire::Reply handleChangePassword(Service& service, const wire::Request& request); // 0
wire::Reply handleSaveProfile(Service& service, const wire::Request& request);    // 7
