/*
 * Runs a form modally, or lets an installed responder drive it instead. The responder lives in a
 * property of qApp, so without an application object none can be set or found.
 */
#include "FormRunner.h"

#include <QApplication>
#include <QPointer>

namespace {
constexpr char kFormResponderProperty[] = "qmFormResponder";
}

void setFormResponder(QObject* responder)
{
    if (qApp)
        qApp->setProperty(kFormResponderProperty, QVariant::fromValue(responder));
}

QObject* formResponder()
{
    if (!qApp)
        return nullptr;
    return qApp->property(kFormResponderProperty).value<QObject*>();
}

int execForm(QDialog* form)
{
    if (QObject* responder = formResponder()) {
        // Preset so that a responder that leaves the form unanswered counts as a cancel.
        form->setResult(QDialog::Rejected);
        QMetaObject::invokeMethod(responder, "fill", Qt::DirectConnection, Q_ARG(QDialog*, form));
        return form->result();
    }
    return form->exec();
}
