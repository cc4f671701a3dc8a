#pragma once
// The contract between the shell and a module library (Pane<N>.so).
#include "db/LoginInfo.h"
#include "ui/UiNotifier.h"
#include "version/Version.h"
#include <QString>
#include <QWidget>
#include <cstdint>

// Constructs the module's root frame with the given parent (the shell's page).
using PageFactory = QWidget* (*)(QWidget* parent);
// The module's one export: copies the session into the module's record, returns its factory.
using LoadFrameFunction = PageFactory (*)(std::int32_t reserved, const LoginInfo* info);

#define QM_DECLARE_MODULE(FrameClass)                                                      \
    extern "C" Q_DECL_EXPORT PageFactory LoadFrame(std::int32_t, const LoginInfo* info) \
    {                                                                                      \
        if (&loginInfo() != info) /* a module linked with its own copy of the core */      \
            loginInfo() = *info;                                                           \
        installUiNotifier();                                                               \
        return [](QWidget* parent) -> QWidget* { return new FrameClass(parent); };         \
    }

// File name of a module: ".so" appended when the name has no extension.
QString moduleLibraryName(const QString& moduleName);

// Loads the module from appPath(), hands it `info` and builds its frame into `page`
// (filling it). The library stays loaded until the program ends. Returns the frame, or
// nullptr with `error` set when the library cannot be loaded or lacks LoadFrame.
QWidget* loadModuleFrame(const QString& moduleName, QWidget* page, const LoginInfo& info,
                         QString* error = nullptr);
