/*
 * Turns a module name into a library file name, loads that library, gets a frame factory from its
 * LoadFrame export and puts the frame it builds into the given page.
 */
#include "Module.h"
#include "db/LocalDatabase.h"

#include <QFileInfo>
#include <QLibrary>
#include <QVBoxLayout>

QString moduleLibraryName(const QString& moduleName)
{
    if (moduleName.contains(u'.'))
        return moduleName;
    return moduleName + QStringLiteral(".so");
}

QWidget* loadModuleFrame(const QString& moduleName, QWidget* page, const LoginInfo& info, QString* error)
{
    auto fail = [error](const QString& text) -> QWidget* {
        if (error)
            *error = text;
        return nullptr;
    };
    // Libraries stay loaded until the program ends: a frame's code must outlive the frame.
    auto* library = new QLibrary(appPath() + moduleLibraryName(moduleName));
    if (!library->load()) {
        // Read before the delete, since the text comes from the library object.
        const QString text = library->errorString();
        delete library;
        return fail(text);
    }
    auto loadFrame = reinterpret_cast<LoadFrameFunction>(library->resolve("LoadFrame"));
    if (!loadFrame)
        return fail(library->errorString());
    // The session goes in first, so the frame's constructor already finds it in the module's
    // loginInfo().
    PageFactory factory = loadFrame(0, &info);
    if (!factory)
        return fail(QStringLiteral("LoadFrame returned no frame"));
    QWidget* frame = factory(page);
    // A page that has a layout keeps it, margins included.
    if (!page->layout()) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    page->layout()->addWidget(frame);
    frame->show();
    return frame;
}
