/*
 * Builds a contact form from one table of columns, captions and length limits, and moves its text
 * in and out as a hash keyed by column name. The constructor records each edit with its column in
 * m_fields; reading, filling and listing the columns walk that same list, so a new table entry
 * reaches them without further changes. The buttons only accept or reject the dialog, and nothing
 * is stored here.
 */
#include "ContactDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ContactDialog::ContactDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ContactDialog"));
    setWindowTitle(QStringLiteral("联系人管理"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    struct Field {
        const char16_t* name;
        const char16_t* caption;
        int maxLength;
        const char* editName;
    };
    static const Field fields[] = {
        {u"LINKMAN", u"姓名：", 20, "nameEdit"},
        {u"TITLE", u"职务：", 100, "jobTitleEdit"},
        {u"MOBILE", u"手机号码：", 100, "mobileEdit"},
        {u"PHONE1", u"固定电话：", 100, "phoneEdit"},
        {u"MSN", u" MSN：", 100, "msnEdit"},
        {u"QQ", u" QQ：", 100, "qqEdit"},
        {u"EMAIL1", u"邮箱：", 100, "emailEdit"},
    };
    for (const Field& field : fields) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(field.editName));
        // The limit also cuts text put in by setValues: a LINKMAN of 25 characters is shown, and
        // read back, as its first 20.
        edit->setMaxLength(field.maxLength);
        form->addRow(QString::fromUtf16(field.caption), edit);
        m_fields.append({edit, QString::fromUtf16(field.name)});
    }
    layout->addLayout(form);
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
    connect(saveButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    resize(340, 260);
}

QHash<QString, QString> ContactDialog::values() const
{
    QHash<QString, QString> result;
    for (const auto& [edit, field] : m_fields)
        result.insert(field, edit->text());
    return result;
}

// A column absent from the hash clears its edit, because QHash::value then gives an empty string.
// Pass every column whose text should stay.
void ContactDialog::setValues(const QHash<QString, QString>& values)
{
    for (const auto& [edit, field] : m_fields)
        edit->setText(values.value(field));
}

QStringList ContactDialog::fields() const
{
    QStringList result;
    for (const auto& pair : m_fields)
        result.append(pair.second);
    return result;
}
