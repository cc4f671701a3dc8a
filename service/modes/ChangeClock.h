#pragma once
// Change times of an account's synchronised rows. The wire carries whole seconds and a client
// asks for rows strictly newer than the newest it holds, so two commits of one account must never
// share a time or go back: the clock hands out max(now, last + 1 s).
#include "../Database.h"

#include <string>

// The time to stamp this commit's rows with ("yyyy-mm-dd hh:mm:ss"); remembered for the account.
std::string nextChangeTime(Database& db, const std::string& userId);
