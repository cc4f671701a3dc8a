#pragma once
#include "ui/ModulePage.h"

class MarketingPage : public ModulePage {
    Q_OBJECT
public:
    explicit MarketingPage(QWidget* parent = nullptr);
};
