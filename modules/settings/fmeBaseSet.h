/*
 * Adds nothing to TModuleFrame but a constructor with optional parent.
 */
#pragma once
#include "ui/TModuleFrame.h"

class TFrameBaseSet : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameBaseSet(QWidget* parent = nullptr);
};
