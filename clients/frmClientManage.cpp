/*
 * Builds an entry form from the ClientFormFields table plus two memos and exchanges its contents
 * as a hash from field name to text. Each edit carries its field name in its object name, and
 * values and setValues cut it out again, so no separate map is kept. Saving only checks the
 * company name and accepts the dialog; storing the values is up to the caller.
 */
#include "frmClientManage.h"
#include "untClientFields.h"

#include "ui/frmDialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormClientManage::TFormClientManage(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FormClientManage"));
    setWindowTitle(QStringLiteral("客户管理"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const QList<TClientField>& fields = ClientFormFields();
    // The first half fills the left pair of grid columns, the rest the right pair. With 16 fields
    // half is 8, so index 10 lands in row 2, columns 2 and 3.
    const int half = int(fields.size()) / 2;
    for (int i = 0; i < fields.size(); ++i) {
        const TClientField& field = fields.at(i);
        const bool left = i < half;
        auto* edit = new QLineEdit(this);
        // Both prefixes are nine characters long, so mid(9) yields the field name on either side;
        // a prefix of another length would break values and setValues.
        edit->setObjectName((left ? QStringLiteral("RzEdit_1_") : QStringLiteral("RzEdit_3_")) + QString::fromUtf16(field.field));
        // Zero or less keeps the line edit's own default limit.
        if (field.maxLength > 0)
            edit->setMaxLength(field.maxLength);
        auto* label = new QLabel(QString::fromUtf16(field.caption), this);
        label->setBuddy(edit);
        const int row = left ? i : i - half;
        const int column = left ? 0 : 2;
        grid->addWidget(label, row, column);
        grid->addWidget(edit, row, column + 1);
        m_edits.append(edit);
    }
    // Tab goes down the left column, then down the right one.
    for (int i = 1; i < m_edits.size(); ++i)
        setTabOrder(m_edits.at(i - 1), m_edits.at(i));
    const int memoRow = half;
    grid->addWidget(new QLabel(QStringLiteral("经营范围："), this), memoRow, 0, Qt::AlignTop);
    RzMemo2 = new QPlainTextEdit(this);
    RzMemo2->setObjectName(QStringLiteral("RzMemo2"));
    // Otherwise Tab would insert a tab character and the focus could not leave the memo by that
    // key.
    RzMemo2->setTabChangesFocus(true);
    grid->addWidget(RzMemo2, memoRow, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("企业概述："), this), memoRow + 1, 0, Qt::AlignTop);
    RzMemo1 = new QPlainTextEdit(this);
    RzMemo1->setObjectName(QStringLiteral("RzMemo1"));
    RzMemo1->setTabChangesFocus(true);
    grid->addWidget(RzMemo1, memoRow + 1, 1, 1, 3);
    // last() needs a non-empty list, so the field table must have at least one entry.
    setTabOrder(m_edits.last(), RzMemo2);
    setTabOrder(RzMemo2, RzMemo1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    RzButtonSave = new QPushButton(QStringLiteral("保存"), this);
    RzButtonSave->setObjectName(QStringLiteral("RzButtonSave"));
    RzButtonCancel = new QPushButton(QStringLiteral("放弃"), this);
    RzButtonCancel->setObjectName(QStringLiteral("RzButtonCancel"));
    RzButtonSave->setDefault(true);
    buttons->addWidget(RzButtonSave);
    buttons->addWidget(RzButtonCancel);
    layout->addLayout(buttons);
    connect(RzButtonSave, &QPushButton::clicked, this, &TFormClientManage::RzButtonSaveClick);
    connect(RzButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(720, 460);
}

// Static and built from the same table as the edits, so the names are available without a form.
// The two memo fields come last.
QStringList TFormClientManage::fields()
{
    QStringList result;
    for (const TClientField& field : ClientFormFields())
        result.append(QString::fromUtf16(field.field));
    result.append(QString::fromUtf16(kDealInField));
    result.append(QString::fromUtf16(kIntroField));
    return result;
}

// Returns the text as typed, without trimming. The hash has one entry per name, so field names
// must be unique across the edits and memos.
QHash<QString, QString> TFormClientManage::values() const
{
    QHash<QString, QString> result;
    for (const QLineEdit* edit : m_edits)
        result.insert(edit->objectName().mid(9), edit->text());
    result.insert(QString::fromUtf16(kDealInField), RzMemo2->toPlainText());
    result.insert(QString::fromUtf16(kIntroField), RzMemo1->toPlainText());
    return result;
}

// Replaces the whole form: a field absent from the hash becomes empty instead of keeping its old
// text.
void TFormClientManage::setValues(const QHash<QString, QString>& values)
{
    for (QLineEdit* edit : m_edits)
        edit->setText(values.value(edit->objectName().mid(9)));
    RzMemo2->setPlainText(values.value(QString::fromUtf16(kDealInField)));
    RzMemo1->setPlainText(values.value(QString::fromUtf16(kIntroField)));
}

void TFormClientManage::RzButtonSaveClick()
{
    // A name of blanks alone counts as empty. Trimming serves this test only, and after a refusal
    // the dialog stays open with its entries intact.
    if (values().value(QStringLiteral("COMPANY_NAME")).trimmed().isEmpty()) {
        ShowDialog(QStringLiteral("公司名称不能为空"), Error);
        return;
    }
    accept();
}
