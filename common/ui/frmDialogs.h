#pragma once
// The program's own message dialog. Every message of the system goes through ShowDialog.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QFrame;

enum TDialogKind : int { Warning = 0, Ask = 1, Infor = 2, Error = 3 };

inline constexpr int kDialogYes = 6;   // "确定" or "是 (&Y)"
inline constexpr int kDialogNo = 7;    // "否 (&N)" or the close image

class TFormDialogs : public QDialog {
    Q_OBJECT
public:
    explicit TFormDialogs(QWidget* parent = nullptr);

    // Puts the message in, sets title, icon and buttons by kind and lays the dialog out.
    void Prepare(const QString& message, int kind);
    QString message() const { return m_message; }

    QFrame* RzPanel17;
    QLabel* RzLabelCaption;
    QPushButton* ImageExit;
    QFrame* RzPanel1;
    QLabel* ImageBmp;
    QLabel* RzLabelInfo;
    QPushButton* RzButtonYes;
    QPushButton* RzButtonNo;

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
int ShowDialog(const QString& message, int kind);

// Tests (and other hosts) answer dialogs through a responder object installed on the
// application: a QObject with the invokable `int answer(QDialog* dialog, QString message,
// int kind)`. It is found through an application property, so the copies of this unit in
// every module use the same responder.
void SetDialogResponder(QObject* responder);
QObject* DialogResponder();
