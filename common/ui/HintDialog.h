#pragma once
// The help text dialog: a read-only text and a close button.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class HintDialog : public QDialog {
    Q_OBJECT
public:
    explicit HintDialog(QWidget* parent = nullptr);

    QPlainTextEdit* hintTextEdit;
    QPushButton* closeButton;

protected:
    void showEvent(QShowEvent* event) override;
};

// The dialog while it is shown (nullptr otherwise).
extern HintDialog* hintDialog;
