#pragma once
// Amounts on the service are the rules library's exact Money, the same the client confirms with:
// stored as its decimal text and answered with it.
#include "rules/Money.h"

namespace wire {
using Money = rules::Money;
} // namespace wire
