#pragma once
// The program's own message dialog. Every message of the system goes through showDialog.
#include "notify/Notifier.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QFrame;


class MessageDialog : public QDialog {
    Q_OBJECT
public:
    explicit MessageDialog(QWidget* parent = nullptr);

    // Puts the message in, sets title, icon and buttons by kind and lays the dialog out.
    void prepare(const QString& message, int kind);
    QString message() const { return m_message; }

    QFrame* titleBar;
    QLabel* titleLabel;
    QPushButton* closeButton;
    QFrame* bodyPanel;
    QLabel* iconLabel;
    QLabel* messageLabel;
    QPushButton* yesButton;
    QPushButton* noButton;

public slots:
    void copyMessage();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finishWith(int result);

    QString m_message;
    bool m_finishing = false;
};

// Shows the message modally; 6 for "确定"/"是", 7 for "否"/the close image. From a worker
// thread the dialog is shown by the UI thread while the worker waits.
int showDialog(const QString& message, int kind);

// Tests (and other hosts) answer dialogs through a responder object installed on the
// application: a QObject with the invokable `int answer(QDialog* dialog, QString message,
// int kind)`. It is found through an application property, so the copies of this unit in
// every module use the same responder.
void setDialogResponder(QObject* responder);
QObject* dialogResponder();
