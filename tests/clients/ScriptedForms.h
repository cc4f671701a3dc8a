#pragma once
// Drives the program's own forms in tests: each shown form is handed to the next scripted step,
// which fills it and presses its buttons. A form with no step left is cancelled and counted.
#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPushButton>
#include <functional>

class ScriptedForms : public QObject {
    Q_OBJECT
public:
    ScriptedForms();
    ~ScriptedForms() override;

    void then(std::function<void(QDialog*)> step) { m_steps.append(std::move(step)); }
    int unexpected() const { return m_unexpected; }
    int pending() const { return int(m_steps.size()); }
    QStringList titles() const { return m_titles; }

    Q_INVOKABLE void fill(QDialog* form);

    // Helpers for the steps.
    static void type(QDialog* form, const QString& edit, const QString& text);
    static void press(QDialog* form, const QString& button);

private:
    QList<std::function<void(QDialog*)>> m_steps;
    QStringList m_titles;
    int m_unexpected = 0;
};
