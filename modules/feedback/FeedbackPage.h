#pragma once
#include "ui/ModulePage.h"

class FeedbackPage : public ModulePage {
    Q_OBJECT
public:
    explicit FeedbackPage(QWidget* parent = nullptr);
};
