/*
 * A frame that adds just a constructor to its base.
 */
#pragma once
#include "ui/TModuleFrame.h"

class TFrameReturnManage : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameReturnManage(QWidget* parent = nullptr);
};
