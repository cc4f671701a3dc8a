/*
 * Edits one contact as a set of line edits and hands the contents over as a hash from field name
 * to text. The local table in the constructor defines the fields; afterwards the object names of
 * the edits are the only record of them, and the other methods go through m_edits to read it. The
 * dialog stores nothing itself.
 */
#include "frmLinkMan.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Cuts at the first underscore only, so RzEdit_EMAIL1 gives EMAIL1 and a field name may itself
// contain underscores.
QString fieldOf(const QLineEdit* edit)
{
    const QString name = edit->objectName();
    return name.mid(name.indexOf(u'_') + 1);
}
} // namespace

TFormLinkMan::TFormLinkMan(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FormLinkMan"));
    setWindowTitle(QStringLiteral("联系人管理"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    struct Field {
        const char16_t* name;
        const char16_t* caption;
        int maxLength;
    };
    // The order here is the order of the rows, of Tab and of fields().
    static const Field fields[] = {
        {u"LINKMAN", u"姓名：", 20},     {u"TITLE", u"职务：", 100}, {u"MOBILE", u"手机号码：", 100},
        {u"PHONE1", u"固定电话：", 100}, {u"MSN", u" MSN：", 100},   {u"QQ", u" QQ：", 100},
        {u"EMAIL1", u"邮箱：", 100},
    };
    for (const Field& field : fields) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("RzEdit_") + QString::fromUtf16(field.name));
        edit->setMaxLength(field.maxLength);
        form->addRow(QString::fromUtf16(field.caption), edit);
        m_edits.append(edit);
    }
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    RzButton2 = new QPushButton(QStringLiteral("保存"), this);
    RzButton2->setObjectName(QStringLiteral("RzButton2"));
    RzButton1 = new QPushButton(QStringLiteral("放弃"), this);
    RzButton1->setObjectName(QStringLiteral("RzButton1"));
    RzButton2->setDefault(true);
    buttons->addWidget(RzButton2);
    buttons->addWidget(RzButton1);
    layout->addLayout(buttons);
    connect(RzButton2, &QPushButton::clicked, this, &QDialog::accept);
    connect(RzButton1, &QPushButton::clicked, this, &QDialog::reject);
    resize(340, 260);
}

QHash<QString, QString> TFormLinkMan::values() const
{
    QHash<QString, QString> result;
    for (const QLineEdit* edit : m_edits)
        result.insert(fieldOf(edit), edit->text());
    return result;
}

// A field missing from the hash is emptied, so pass all of fields() to keep existing values.
void TFormLinkMan::setValues(const QHash<QString, QString>& values)
{
    for (QLineEdit* edit : m_edits)
        edit->setText(values.value(fieldOf(edit)));
}

// Read from the edits, so it needs a constructed form and follows its row order.
QStringList TFormLinkMan::fields() const
{
    QStringList result;
    for (const QLineEdit* edit : m_edits)
        result.append(fieldOf(edit));
    return result;
}
