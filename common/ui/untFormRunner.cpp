/*
 * Runs a form modally, or hands it to a responder stored on the application that fills it in place
 * of a person; either way the caller gets the form's result.
 */
#include "untFormRunner.h"

#include <QApplication>
#include <QPointer>

namespace {
constexpr char kFormResponderProperty[] = "qmFormResponder";
}

void SetFormResponder(QObject* responder)
{
    if (qApp)
        qApp->setProperty(kFormResponderProperty, QVariant::fromValue(responder));
}

QObject* FormResponder()
{
    if (!qApp)
        return nullptr;
    return qApp->property(kFormResponderProperty).value<QObject*>();
}

int ExecForm(QDialog* form)
{
    if (QObject* responder = FormResponder()) {
        // A responder that leaves the form unfinished thus counts as a cancel.
        form->setResult(QDialog::Rejected);
        QMetaObject::invokeMethod(responder, "fill", Qt::DirectConnection, Q_ARG(QDialog*, form));
        return form->result();
    }
    return form->exec();
}
