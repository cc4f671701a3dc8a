/*
 * Shows a help text modally, or passes the dialog to the installed responder and ignores its
 * answer. An empty caption keeps the dialog's own title.
 */
#include "untShowHint.h"
#include "frmDialogs.h"
#include "frmShowHint.h"

#include <QApplication>
#include <QMetaObject>
#include <QPlainTextEdit>

void ShowHintDialog(const QString& text, const QString& caption)
{
    TFormShowHint form(QApplication::activeWindow());
    FormShowHint = &form;
    // Declared after form and so destroyed before it: FormShowHint is null again before the dialog
    // goes, on each way out.
    struct Clear {
        ~Clear() { FormShowHint = nullptr; }
    } clear;
    form.RzMemo1->setPlainText(text);
    if (!caption.isEmpty())
        form.setWindowTitle(caption);
    if (QObject* responder = DialogResponder()) {
        int result = kDialogNo;
        QMetaObject::invokeMethod(responder, "answer", Qt::DirectConnection, Q_RETURN_ARG(int, result),
            Q_ARG(QDialog*, &form), Q_ARG(QString, text), Q_ARG(int, kHintDialogKind));
        return;
    }
    form.exec();
}
