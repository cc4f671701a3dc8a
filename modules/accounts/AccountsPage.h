#pragma once
#include "ui/ModulePage.h"

class AccountsPage : public ModulePage {
    Q_OBJECT
public:
    explicit AccountsPage(QWidget* parent = nullptr);
};
