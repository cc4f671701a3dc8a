#pragma once
#include "ui/TModuleFrame.h"

class TFrameMain : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameMain(QWidget* parent = nullptr);
};
