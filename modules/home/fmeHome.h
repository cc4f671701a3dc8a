#pragma once
#include "ui/TModuleFrame.h"

class TFrameHome : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameHome(QWidget* parent = nullptr);
};
