/*
 * Loads a module library by name and embeds its frame: the name is completed to a file, LoadFrame
 * receives the session and returns a factory, and the factory's widget joins the page's layout.
 */
#include "untModule.h"
#include "db/untSystem.h"

#include <QFileInfo>
#include <QLibrary>
#include <QVBoxLayout>

QString ModuleFileName(const QString& moduleName)
{
    // A dot anywhere counts as an extension: "Pane3" becomes "Pane3.so", "Pane3.so" stays.
    if (moduleName.contains(u'.'))
        return moduleName;
    return moduleName + QStringLiteral(".so");
}

QWidget* LoadModuleFrame(const QString& moduleName, QWidget* page, const TLoginInfo& info, QString* error)
{
    auto fail = [error](const QString& text) -> QWidget* {
        if (error)
            *error = text;
        return nullptr;
    };
    // Libraries stay loaded until the program ends: a frame's code must outlive the frame.
    auto* library = new QLibrary(GetAppPath() + ModuleFileName(moduleName));
    if (!library->load()) {
        const QString text = library->errorString();
        delete library;
        return fail(text);
    }
    auto loadFrame = reinterpret_cast<TLoadFrameFn>(library->resolve("LoadFrame"));
    if (!loadFrame)
        return fail(library->errorString());
    // LoadFrame copies `info` into the module's record, so this must precede factory(page), whose
    // frame may read it.
    TFrameFactory factory = loadFrame(0, &info);
    if (!factory)
        return fail(QStringLiteral("LoadFrame returned no frame"));
    QWidget* frame = factory(page);
    if (!page->layout()) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    page->layout()->addWidget(frame);
    frame->show();
    return frame;
}
