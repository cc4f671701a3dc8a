#pragma once
#include "Groups.h"

inline constexpr char16_t kGroupChoiceCancelled[] = u"CANCEL";

// Lets the user choose a group of the type: its ID (may be temporary, "" when the chosen name
// has no live group), or "CANCEL".
QString askGroupChoice(const QSqlDatabase& db, GroupType type, QWidget* parent = nullptr);
