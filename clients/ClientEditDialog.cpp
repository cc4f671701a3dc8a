/*
 * Builds the client form from the table in clientFormFields and moves its texts in and out as a
 * hash keyed by column name. The constructor records each one-line edit with its column in
 * m_fieldEdits, and values and setValues walk that list, so a field added to the table needs no
 * further code here. The two memos are not in the table and are handled by name beside it. Saving
 * goes through checkAndAccept, which closes the dialog only when a company name is present.
 */
#include "ClientEditDialog.h"
#include "ClientFields.h"

#include "ui/MessageDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

ClientEditDialog::ClientEditDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ClientEditDialog"));
    setWindowTitle(QStringLiteral("客户管理"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const QList<ClientField>& fields = clientFormFields();
    // The sixteen fields split into eight rows a side: index 7 ends the left column and index 8
    // starts the right one at row 0. The count has to stay even, since with 17 the last right
    // field would land on row 8, which the first memo occupies.
    const int half = int(fields.size()) / 2;
    for (int i = 0; i < fields.size(); ++i) {
        const ClientField& field = fields.at(i);
        const bool left = i < half;
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(field.editName));
        // Zero means no limit of the form's own, so the edit keeps its default one.
        if (field.maxLength > 0)
            edit->setMaxLength(field.maxLength);
        auto* label = new QLabel(QString::fromUtf16(field.caption), this);
        label->setBuddy(edit);
        const int row = left ? i : i - half;
        const int column = left ? 0 : 2;
        grid->addWidget(label, row, column);
        grid->addWidget(edit, row, column + 1);
        m_fieldEdits.append({edit, QString::fromUtf16(field.field)});
    }
    // Tab goes down the left column, then down the right one.
    for (int i = 1; i < m_fieldEdits.size(); ++i)
        setTabOrder(m_fieldEdits.at(i - 1).first, m_fieldEdits.at(i).first);
    const int memoRow = half;
    grid->addWidget(new QLabel(QStringLiteral("经营范围："), this), memoRow, 0, Qt::AlignTop);
    businessScopeEdit = new QPlainTextEdit(this);
    businessScopeEdit->setObjectName(QStringLiteral("businessScopeEdit"));
    // Otherwise Tab would be typed into the memo and the keyboard could not move on to the next
    // widget.
    businessScopeEdit->setTabChangesFocus(true);
    grid->addWidget(businessScopeEdit, memoRow, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("企业概述："), this), memoRow + 1, 0, Qt::AlignTop);
    introEdit = new QPlainTextEdit(this);
    introEdit->setObjectName(QStringLiteral("introEdit"));
    introEdit->setTabChangesFocus(true);
    grid->addWidget(introEdit, memoRow + 1, 1, 1, 3);
    setTabOrder(m_fieldEdits.last().first, businessScopeEdit);
    setTabOrder(businessScopeEdit, introEdit);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    saveButton->setDefault(true);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(saveButton, &QPushButton::clicked, this, &ClientEditDialog::checkAndAccept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    resize(720, 460);
}

QStringList ClientEditDialog::fields()
{
    QStringList result;
    for (const ClientField& field : clientFormFields())
        result.append(QString::fromUtf16(field.field));
    result.append(QString::fromUtf16(kDealInField));
    result.append(QString::fromUtf16(kIntroField));
    return result;
}

QHash<QString, QString> ClientEditDialog::values() const
{
    QHash<QString, QString> result;
    // Texts are returned as typed, untrimmed, with an entry for each field even when it is empty.
    for (const auto& [edit, field] : m_fieldEdits)
        result.insert(field, edit->text());
    result.insert(QString::fromUtf16(kDealInField), businessScopeEdit->toPlainText());
    result.insert(QString::fromUtf16(kIntroField), introEdit->toPlainText());
    return result;
}

void ClientEditDialog::setValues(const QHash<QString, QString>& values)
{
    // A column missing from `values` clears its edit, so nothing from an earlier client stays
    // behind.
    for (const auto& [edit, field] : m_fieldEdits)
        edit->setText(values.value(field));
    businessScopeEdit->setPlainText(values.value(QString::fromUtf16(kDealInField)));
    introEdit->setPlainText(values.value(QString::fromUtf16(kIntroField)));
}

void ClientEditDialog::checkAndAccept()
{
    // A name of blanks alone is refused as well. The trimming serves this test only, and after the
    // message the dialog stays open with its entries intact.
    if (values().value(QStringLiteral("COMPANY_NAME")).trimmed().isEmpty()) {
        showDialog(QStringLiteral("公司名称不能为空"), Error);
        return;
    }
    accept();
}
