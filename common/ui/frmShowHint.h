#pragma once
// The help text dialog: a read-only text and a close button.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TFormShowHint : public QDialog {
    Q_OBJECT
public:
    explicit TFormShowHint(QWidget* parent = nullptr);

    QPlainTextEdit* RzMemo1;
    QPushButton* RzButton2;

protected:
    void showEvent(QShowEvent* event) override;
};

// The dialog while it is shown (nullptr otherwise).
extern TFormShowHint* FormShowHint;
