#pragma once
#include "ui/ModulePage.h"

class SettingsPage : public ModulePage {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);
};
