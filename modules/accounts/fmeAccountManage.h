/*
 * Declares a module frame widget that adds only its own constructor.
 */
#pragma once
#include "ui/TModuleFrame.h"

class TFrameAccountManage : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameAccountManage(QWidget* parent = nullptr);
};
