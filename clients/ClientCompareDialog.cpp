/*
 * Builds a side-by-side comparison of one kept and one found client and records what the person
 * decides about it. The two static field lists drive everything: the constructor makes one row of
 * widgets per entry and files them by field name in three hashes, which filling and reading then
 * look up. The caller fills the dialog, shows it, and reads the result, ticks and texts afterwards
 * from widgets that outlive the closing. Showing resets the answer, and the three buttons set it
 * and close through finish(). Changes to a found value count as the person's own only while the
 * dialog is visible.
 */
#include "ClientCompareDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
QPushButton* makeButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // In a QDialog an auto-default button can be pressed by Enter from a line edit; with this off,
    // Enter after correcting a found value does not close the dialog.
    button->setAutoDefault(false);
    return button;
}
} // namespace

// The order here is the row order on screen, and each key is also the widget hash key and the
// column name looked up in fill(). Keys must be unique across this list and contactFields(),
// because both panels share the same three hashes.
const QList<QPair<QString, QString>>& ClientCompareDialog::companyFields()
{
    static const QList<QPair<QString, QString>> fields {
        {QStringLiteral("PHONE"), QStringLiteral("电    话：")}, {QStringLiteral("FAX"), QStringLiteral("传    真：")},
        {QStringLiteral("ZIP"), QStringLiteral("邮    编：")}, {QStringLiteral("EMAIL"), QStringLiteral("电子邮箱：")},
        {QStringLiteral("ENTERPRISE_TYPE"), QStringLiteral("企业类型：")}, {QStringLiteral("TURNOVER"), QStringLiteral("年营业额：")},
        {QStringLiteral("OWN_TRADE_TYPE1"), QStringLiteral("经营模式：")}, {QStringLiteral("FOUND_DATE"), QStringLiteral("成立时间：")},
        {QStringLiteral("OWN_INDUSTRY1"), QStringLiteral("主营行业：")}, {QStringLiteral("REGISTER_ADDRESS"), QStringLiteral("公司地址：")},
        {QStringLiteral("LEGAL_REPRESENTATIVE"), QStringLiteral("法人代表：")}, {QStringLiteral("CAPITAL"), QStringLiteral("注册资本：")},
        {QStringLiteral("EMPLOYEES"), QStringLiteral("职工人数：")}, {QStringLiteral("DEAL_BRAND"), QStringLiteral("主营产品：")},
        {QStringLiteral("URL1"), QStringLiteral("公司网址：")}};
    return fields;
}

// PHONE1 and EMAIL1 are the contact's own values. Without the suffix they would replace the
// company's PHONE and EMAIL widgets in the hashes.
const QList<QPair<QString, QString>>& ClientCompareDialog::contactFields()
{
    static const QList<QPair<QString, QString>> fields {{QStringLiteral("LINKMAN"), QStringLiteral("联 系 人：")},
        {QStringLiteral("TITLE"), QStringLiteral("职    务：")}, {QStringLiteral("MOBILE"), QStringLiteral("手    机：")},
        {QStringLiteral("QQ"), QStringLiteral("      QQ：")}, {QStringLiteral("MSN"), QStringLiteral("     MSN：")},
        {QStringLiteral("PHONE1"), QStringLiteral("电    话：")}, {QStringLiteral("EMAIL1"), QStringLiteral("电子邮箱：")}};
    return fields;
}

ClientCompareDialog::ClientCompareDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ClientCompareDialog"));
    setWindowTitle(QStringLiteral("请整理 - 新旧不同数据"));
    auto* layout = new QVBoxLayout(this);
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    layout->addWidget(titleLabel);

    auto* columns = new QHBoxLayout;
    auto* right = new QVBoxLayout;
    layout->addLayout(columns);
    // Makes one titled panel for either field list. Grid row 0 holds the column headings, so the
    // fields start at row 1.
    auto addPanel = [this](QBoxLayout* into, const QString& caption, const QList<QPair<QString, QString>>& fields) {
        auto* panel = new QGroupBox(caption, this);
        auto* grid = new QGridLayout(panel);
        grid->addWidget(new QLabel(QStringLiteral("对比项"), panel), 0, 0);
        grid->addWidget(new QLabel(QStringLiteral("已有客户资料"), panel), 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("新增客户资料"), panel), 0, 2);
        int row = 1;
        for (const auto& [field, label] : fields) {
            auto* box = new QCheckBox(label, panel);
            // Object names derive from the field: PHONE gives PHONEBox, PHONEKeptEdit and
            // PHONEFoundEdit.
            box->setObjectName(field + QStringLiteral("Box"));
            auto* kept = new QLineEdit(panel);
            kept->setObjectName(field + QStringLiteral("KeptEdit"));
            kept->setReadOnly(true);
            auto* found = new QLineEdit(panel);
            found->setObjectName(field + QStringLiteral("FoundEdit"));
            // Wide enough for a whole e-mail address or date-time side by side.
            for (QLineEdit* edit : {kept, found})
                edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("sales.dept@haifan-trade.com")));
            grid->addWidget(box, row, 0);
            grid->addWidget(kept, row, 1);
            grid->addWidget(found, row, 2);
            ++row;
            m_boxes.insert(field, box);
            m_kept.insert(field, kept);
            m_found.insert(field, found);
            // Editing a found value while the dialog is shown takes that field over.
            connect(found, &QLineEdit::textChanged, this, [this, box] {
                // textChanged also fires for the setText() calls in fill(). Without this flag,
                // loading a pair would tick each field whose found text differs from the previous
                // one.
                if (m_active)
                    box->setChecked(true);
            });
            connect(box, &QCheckBox::toggled, box, [box](bool on) {
                box->setStyleSheet(on ? QStringLiteral("color: red") : QString());
            });
        }
        into->addWidget(panel);
        return panel;
    };
    addPanel(columns, QStringLiteral("公司资料"), companyFields());
    columns->addLayout(right);
    QGroupBox* contactPanel = addPanel(right, QStringLiteral("联系人"), contactFields());
    auto* contactChoice = new QHBoxLayout;
    addContactButton = new QRadioButton(QStringLiteral("增加联系人"), contactPanel);
    addContactButton->setObjectName(QStringLiteral("addContactButton"));
    changeContactButton = new QRadioButton(QStringLiteral("修改已有联系人"), contactPanel);
    changeContactButton->setObjectName(QStringLiteral("changeContactButton"));
    // Two separate choices: the contact handling and the way of handling.
    auto* contactGroup = new QButtonGroup(this);
    contactGroup->addButton(addContactButton);
    contactGroup->addButton(changeContactButton);
    contactChoice->addWidget(addContactButton);
    contactChoice->addWidget(changeContactButton);
    // Adding this row to a layout of the dialog makes the dialog the parent of both buttons, as it
    // is of the three buttons for the way of handling. Radio buttons with one parent exclude each
    // other by default, so without the button groups only one of the five could be chosen.
    right->addLayout(contactChoice);

    allFieldsBox = new QCheckBox(QStringLiteral("全选"), this);
    allFieldsBox->setObjectName(QStringLiteral("allFieldsBox"));
    right->addWidget(allFieldsBox);
    // Works in one direction only: it sets the company and contact boxes alike, but changing a
    // single box afterwards leaves this one as it is.
    connect(allFieldsBox, &QCheckBox::toggled, this, [this](bool on) {
        for (QCheckBox* box : std::as_const(m_boxes))
            box->setChecked(on);
    });

    auto* ways = new QHBoxLayout;
    overwriteButton = new QRadioButton(QStringLiteral("全部覆盖"), this);
    overwriteButton->setObjectName(QStringLiteral("overwriteButton"));
    overwriteButton->setToolTip(QStringLiteral("出现同名客户资料时，以后面搜索的数据为准，全部自动覆盖现有的客户数据，除后面搜索数据字段为空外"));
    fillEmptyButton = new QRadioButton(QStringLiteral("增量追加"), this);
    fillEmptyButton->setObjectName(QStringLiteral("fillEmptyButton"));
    fillEmptyButton->setToolTip(QStringLiteral("出现同名客户资料时，全面保留现有的客户数据，只对增量数据字段进行补充"));
    oneByOneButton = new QRadioButton(QStringLiteral("逐一比对"), this);
    oneByOneButton->setObjectName(QStringLiteral("oneByOneButton"));
    oneByOneButton->setToolTip(QStringLiteral("出现同名客户资料时，逐一弹出数据比对框，由用户判断选择数据入库"));
    // Only the starting choice. Neither fill() nor showEvent() touches these three buttons, so the
    // way picked last is still marked at the next showing.
    oneByOneButton->setChecked(true);
    auto* wayGroup = new QButtonGroup(this);
    wayGroup->addButton(overwriteButton);
    wayGroup->addButton(fillEmptyButton);
    wayGroup->addButton(oneByOneButton);
    ways->addWidget(overwriteButton);
    ways->addWidget(fillEmptyButton);
    ways->addWidget(oneByOneButton);
    right->addLayout(ways);
    applyToAllBox = new QCheckBox(QStringLiteral("本次添加到群的所有数据都按所选方式处理"), this);
    applyToAllBox->setObjectName(QStringLiteral("applyToAllBox"));
    right->addWidget(applyToAllBox);
    right->addStretch(1);

    auto* buttons = new QHBoxLayout;
    okButton = makeButton(QStringLiteral("okButton"), QStringLiteral("确定"), this);
    skipButton = makeButton(QStringLiteral("skipButton"), QStringLiteral("放弃本条"), this);
    skipAllButton = makeButton(QStringLiteral("skipAllButton"), QStringLiteral("放弃全部"), this);
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(skipButton);
    buttons->addWidget(skipAllButton);
    layout->addLayout(buttons);
    connect(okButton, &QPushButton::clicked, this, [this] {
        // Stored before finish(), because done() emits signals whose receivers may already read
        // choice().
        m_choice = overwriteButton->isChecked() ? Overwrite : fillEmptyButton->isChecked() ? FillEmpty : OneByOne;
        finish(Accept);
    });
    connect(skipButton, &QPushButton::clicked, this, [this] {
        m_choice = NoChoice;
        finish(SkipThis);
    });
    // m_choice keeps the OneByOne set by showEvent(), so a caller has to look at result() to
    // recognise this case.
    connect(skipAllButton, &QPushButton::clicked, this, [this] { finish(CancelAll); });
}

// Call it before showing the dialog: it switches edit tracking off and showEvent() switches it on
// again. A field absent from a hash shows as empty. Without a kept contact the kept contact column
// stays blank, whatever `kept` contains.
void ClientCompareDialog::fill(const QString& keptName, const QHash<QString, QString>& kept,
                               const QHash<QString, QString>& found, bool hasKeptContact)
{
    m_active = false;
    titleLabel->setText(keptName);
    // Each value from its start, the whole of it in the tool tip.
    const auto show = [](QLineEdit* edit, const QString& text) {
        edit->setText(text);
        edit->setCursorPosition(0);
        edit->setToolTip(text);
    };
    for (const auto& [field, label] : companyFields()) {
        show(m_kept.value(field), kept.value(field));
        show(m_found.value(field), found.value(field));
    }
    for (const auto& [field, label] : contactFields()) {
        show(m_kept.value(field), hasKeptContact ? kept.value(field) : QString());
        show(m_found.value(field), found.value(field));
    }
    // Without a kept contact the change button is disabled and the add button selected, so the
    // person cannot choose to change a contact that does not exist.
    changeContactButton->setEnabled(hasKeptContact);
    (hasKeptContact ? changeContactButton : addContactButton)->setChecked(true);
}

// Drops the previous pair's answer and starts edit tracking once the values are in place. Escape
// bypasses finish(), so the defaults set here are then what the caller reads.
void ClientCompareDialog::showEvent(QShowEvent* event)
{
    m_active = true;
    m_choice = OneByOne;
    m_result = SkipThis; // closed by Escape or the frame: this row only is skipped
    QDialog::showEvent(event);
}

void ClientCompareDialog::hideEvent(QHideEvent* event)
{
    m_active = false;
    QDialog::hideEvent(event);
}

// QDialog knows only accepted and rejected, so SkipThis and CancelAll both make exec() return
// Rejected. The class's own result(), which returns m_result, tells them apart.
void ClientCompareDialog::finish(int result)
{
    m_result = result;
    done(result == Accept ? QDialog::Accepted : QDialog::Rejected);
}

bool ClientCompareDialog::applyToAll() const
{
    return applyToAllBox->isChecked();
}

bool ClientCompareDialog::addsContact() const
{
    return addContactButton->isChecked();
}

// Returns the found text as it stands now, corrections included. A ticked field with empty text is
// still returned: clearing PHONE by hand ticks it and yields PHONE with an empty value.
QHash<QString, QString> ClientCompareDialog::tickedCompanyFields() const
{
    QHash<QString, QString> ticked;
    for (const auto& [field, label] : companyFields()) {
        if (m_boxes.value(field)->isChecked())
            ticked.insert(field, m_found.value(field)->text());
    }
    return ticked;
}

QHash<QString, QString> ClientCompareDialog::tickedContactFields() const
{
    QHash<QString, QString> ticked;
    for (const auto& [field, label] : contactFields()) {
        if (m_boxes.value(field)->isChecked())
            ticked.insert(field, m_found.value(field)->text());
    }
    return ticked;
}

// Ignores the ticks: all seven contact fields are returned, empty ones included, since a new
// contact has no kept values to fall back on.
QHash<QString, QString> ClientCompareDialog::foundContact() const
{
    QHash<QString, QString> values;
    for (const auto& [field, label] : contactFields())
        values.insert(field, m_found.value(field)->text());
    return values;
}
