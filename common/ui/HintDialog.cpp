/*
 * Lays out the read-only help text above a centred close button that accepts the dialog. The
 * global pointer defined here owns nothing; showHintDialog sets it to a form on its stack and
 * clears it again.
 */
#include "HintDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

HintDialog* hintDialog = nullptr;

HintDialog::HintDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("hintDialog"));
    setWindowTitle(QStringLiteral("功能说明"));
    resize(449, 265);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 8);
    hintTextEdit = new QPlainTextEdit(this);
    hintTextEdit->setObjectName(QStringLiteral("hintTextEdit"));
    hintTextEdit->setReadOnly(true);
    hintTextEdit->setMinimumSize(447, 208);
    layout->addWidget(hintTextEdit, 1, Qt::AlignTop);
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    layout->addWidget(closeButton, 0, Qt::AlignHCenter);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void HintDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Moves the focus off the text, which comes first in the tab order, so that the keyboard can
    // close the dialog at once.
    closeButton->setFocus();
}
