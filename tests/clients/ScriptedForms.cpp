/*
 * Registers itself as the form responder and answers each form passed to fill with the oldest
 * queued step, or rejects it when none is left.
 */
#include "ScriptedForms.h"
#include "ui/FormRunner.h"

#include <QTest>

ScriptedForms::ScriptedForms()
{
    setFormResponder(this);
}

ScriptedForms::~ScriptedForms()
{
    if (formResponder() == this)
        setFormResponder(nullptr);
}

void ScriptedForms::fill(QDialog* form)
{
    m_titles.append(form->windowTitle());
    if (m_steps.isEmpty()) {
        ++m_unexpected;
        form->reject();
        return;
    }
    // The step leaves the queue before it runs, so a second form opened by its button press gets
    // the next step.
    m_steps.takeFirst()(form);
}

void ScriptedForms::type(QDialog* form, const QString& edit, const QString& text)
{
    auto* line = form->findChild<QLineEdit*>(edit);
    if (!line)
        QFAIL(qPrintable(QStringLiteral("no edit ") + edit));
    line->setText(text);
}

void ScriptedForms::press(QDialog* form, const QString& button)
{
    auto* push = form->findChild<QPushButton*>(button);
    if (!push)
        QFAIL(qPrintable(QStringLiteral("no button ") + button));
    push->click();
}
