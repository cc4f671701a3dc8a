/*
 * Takes the user's place when the program raises a message dialog. The constructor registers the
 * object as dialog responder; answer() then measures and records a dialog and returns the button
 * code. An inspector, if set, goes before the scripted answers, which are used up in the order
 * given.
 */
#include "ScriptedDialogs.h"
#include "ui/MessageDialog.h"
#include "ui/UiNotifier.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

ScriptedDialogs::ScriptedDialogs()
{
    installUiNotifier();
    setDialogResponder(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    // Another responder may have been registered since; only the object's own registration is
    // withdrawn.
    if (dialogResponder() == this)
        setDialogResponder(nullptr);
}

QStringList ScriptedDialogs::messages() const
{
    QStringList list;
    for (const ShownDialog& dialog : m_shown)
        list.append(dialog.message);
    return list;
}

// The inspector survives this call; only answers, records and the unexpected count are reset.
void ScriptedDialogs::clear()
{
    m_answers.clear();
    m_shown.clear();
    m_unexpected = 0;
}

int ScriptedDialogs::answer(QDialog* dialog, const QString& message, int kind)
{
    ShownDialog shown;
    shown.message = message;
    shown.kind = kind;
    shown.width = dialog->width();
    shown.height = dialog->height();
    if (auto* yes = dialog->findChild<QPushButton*>(QStringLiteral("yesButton"))) {
        shown.yesX = yes->x();
        shown.yesText = yes->text();
    }
    if (auto* no = dialog->findChild<QPushButton*>(QStringLiteral("noButton"))) {
        shown.noX = no->x();
        // isHidden() reports a button hidden on purpose; isVisible() would also be false while the
        // dialog itself is not on screen.
        shown.noVisible = !no->isHidden();
    }
    if (auto* caption = dialog->findChild<QLabel*>(QStringLiteral("titleLabel")))
        shown.title = caption->text();
    for (QWidget* window : QApplication::topLevelWidgets())
        shown.busyNoticeShown |= window->objectName() == u"busyNoticeWindow" && window->isVisible();
    m_shown.append(shown);
    if (m_inspector)
        return m_inspector(dialog);
    if (m_answers.isEmpty()) {
        ++m_unexpected;
        return kDialogNo;
    }
    return m_answers.takeFirst();
}
