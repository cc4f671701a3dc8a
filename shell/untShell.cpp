/*
 * Builds the main window and the start-up object, running start-up at the first show and Exit at
 * closing.
 */
#include "untShell.h"
#include "frmMain.h"
#include "untStartUp.h"

#include <QApplication>

int RunShell(QApplication& app)
{
    TFormMain form;
    TStartUp startUp(form);
    QObject::connect(&form, &TFormMain::firstShown, &form, [&startUp] { startUp.Run(); });
    QObject::connect(&form, &TFormMain::closing, &form, [&startUp] { startUp.Exit(); });
    form.show();
    return app.exec();
}
