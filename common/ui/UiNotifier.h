#pragma once
// The program's notifier: messages in the program's own dialog, busy text in the busy notice.
#include "notify/Notifier.h"

// Installs the dialogs into this deliverable's copy of the core (the shell, each module and
// GUI tests call it once).
void installUiNotifier();
