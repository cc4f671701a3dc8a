/*
 * Builds the help dialog, a read-only memo above a centred close button, and defines the global
 * pointer that ShowHintDialog sets for as long as its dialog exists.
 */
#include "frmShowHint.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormShowHint* FormShowHint = nullptr;

TFormShowHint::TFormShowHint(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FormShowHint"));
    setWindowTitle(QStringLiteral("功能说明"));
    resize(449, 265);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 8);
    RzMemo1 = new QPlainTextEdit(this);
    RzMemo1->setObjectName(QStringLiteral("RzMemo1"));
    RzMemo1->setReadOnly(true);
    RzMemo1->setMinimumSize(447, 208);
    layout->addWidget(RzMemo1, 1, Qt::AlignTop);
    RzButton2 = new QPushButton(QStringLiteral("关闭"), this);
    RzButton2->setObjectName(QStringLiteral("RzButton2"));
    layout->addWidget(RzButton2, 0, Qt::AlignHCenter);
    connect(RzButton2, &QPushButton::clicked, this, &QDialog::accept);
}

void TFormShowHint::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Moves the focus from the memo, which was created first, to the button, so that Space closes
    // the dialog at once.
    RzButton2->setFocus();
}
