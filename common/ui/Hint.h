#pragma once
#include <QString>

// The kind under which the help dialog is handed to an installed dialog responder.
inline constexpr int kHintDialogKind = 100;

// Shows `text` in the modal help dialog; a non-empty `caption` replaces the title "功能说明".
void showHintDialog(const QString& text, const QString& caption);
