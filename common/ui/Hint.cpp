/*
 * Shows the help dialog and publishes it in the global hintDialog for as long as the call lasts.
 * An installed dialog responder receives the form instead of a modal loop, and its answer is
 * ignored.
 */
#include "Hint.h"
#include "MessageDialog.h"
#include "HintDialog.h"

#include <QApplication>
#include <QMetaObject>
#include <QPlainTextEdit>

void showHintDialog(const QString& text, const QString& caption)
{
    HintDialog form(QApplication::activeWindow());
    hintDialog = &form;
    // Resets the global on both return paths. Declared after the form, it is destroyed first, so
    // the pointer never refers to a destroyed dialog.
    struct Clear {
        ~Clear() { hintDialog = nullptr; }
    } clear;
    form.hintTextEdit->setPlainText(text);
    if (!caption.isEmpty())
        form.setWindowTitle(caption);
    if (QObject* responder = dialogResponder()) {
        int result = kDialogNo;
        QMetaObject::invokeMethod(responder, "answer", Qt::DirectConnection, Q_RETURN_ARG(int, result),
            Q_ARG(QDialog*, &form), Q_ARG(QString, text), Q_ARG(int, kHintDialogKind));
        return;
    }
    form.exec();
}
