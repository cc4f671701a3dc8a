#pragma once
// The contract between the shell and a module library (Pane<N>.so).
#include "db/untSession.h"
#include "version/untVersion.h"
#include <QString>
#include <QWidget>
#include <cstdint>

// Constructs the module's root frame with the given parent (the shell's page).
using TFrameFactory = QWidget* (*)(QWidget* parent);
// The module's one export: copies the session into the module's record, returns its factory.
using TLoadFrameFn = TFrameFactory (*)(std::int32_t reserved, const TLoginInfo* info);

#define QM_DECLARE_MODULE(FrameClass)                                                      \
    extern "C" Q_DECL_EXPORT TFrameFactory LoadFrame(std::int32_t, const TLoginInfo* info) \
    {                                                                                      \
        (void)ProgramVersion(); /* links the version marker into every module */           \
        LoginInfo() = *info;                                                               \
        return [](QWidget* parent) -> QWidget* { return new FrameClass(parent); };         \
    }

// File name of a module: ".so" appended when the name has no extension.
QString ModuleFileName(const QString& moduleName);

// Loads the module from GetAppPath(), hands it `info` and builds its frame into `page`
// (filling it). The library stays loaded until the program ends. Returns the frame, or
// nullptr with `error` set when the library cannot be loaded or lacks LoadFrame.
QWidget* LoadModuleFrame(const QString& moduleName, QWidget* page, const TLoginInfo& info,
                         QString* error = nullptr);
