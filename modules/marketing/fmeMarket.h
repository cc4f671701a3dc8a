/*
 * Declares a module frame that adds only a constructor to TModuleFrame.
 */
#pragma once
#include "ui/TModuleFrame.h"

class TFrameMarket : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameMarket(QWidget* parent = nullptr);
};
