#pragma once
// Answers the program's message dialogs in tests: scripted answers, every dialog recorded.
#include <QDialog>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

struct ShownDialog {
    QString message;
    int kind = -1;
    int width = 0;
    int height = 0;
    int yesX = 0;
    int noX = 0;
    bool noVisible = false;
    QString yesText;
    QString title;
    bool busyNoticeShown = false; // a busy notice was on screen with the dialog
};

class ScriptedDialogs : public QObject {
    Q_OBJECT
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // Answers given in order; when none is left a dialog is answered 7 and counted unexpected.
    void expect(int answer) { m_answers.append(answer); }
    // Called with the live dialog instead of a scripted answer (to press its buttons).
    void setInspector(std::function<int(QDialog*)> inspector) { m_inspector = std::move(inspector); }

    const QList<ShownDialog>& shown() const { return m_shown; }
    QStringList messages() const;
    int unexpected() const { return m_unexpected; }
    void clear();

    Q_INVOKABLE int answer(QDialog* dialog, const QString& message, int kind);

private:
    QList<int> m_answers;
    QList<ShownDialog> m_shown;
    int m_unexpected = 0;
    std::function<int(QDialog*)> m_inspector;
};
