#pragma once
// One handler per gateway mode. A handler gets a parsed, well-formed request and returns the
// reply; session checks are its own business (login and re-login work without a session).
#include "../Service.h"

wire::Reply handleLogin(Service& service, const wire::Request& request);   // 2
wire::Reply handleLogout(Service& service, const wire::Request& request);  // 10
wire::Reply handleReLogin(Service& service, const wire::Request& request); // 23
