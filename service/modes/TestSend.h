#pragma once
// A test send (mode 30): the campaign being composed goes once to the user's own address of
// the channel, as his profile on this service holds it, charged as one recipient and delivered
// at once by the campaigns' own builder and outbox. Nothing is stored as a campaign: the test
// keeps a row of its own, so the sent lists and history downloads never see it. A repeated
// request (same copy and key, after a lost reply) is answered as the first, charged once.
#include "../Service.h"

wire::Reply handleTestSend(Service& service, const wire::Request& request); // 30
