#pragma once
#include "ui/ModulePage.h"

class SearchPage : public ModulePage {
    Q_OBJECT
public:
    explicit SearchPage(QWidget* parent = nullptr);
};
