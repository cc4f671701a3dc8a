/*
 * Declares the search frame, a module frame adding only a constructor.
 */
#pragma once
#include "ui/TModuleFrame.h"

class TFrameSearch : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameSearch(QWidget* parent = nullptr);
};
