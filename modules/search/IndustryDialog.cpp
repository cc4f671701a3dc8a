/*
 * Lets the user pick an industry from two linked combo boxes. A change in the main box refills the
 * sub box through fillSubIndustries(); OK runs choose(), which keeps the more specific choice,
 * records it with rememberIndustry() and closes the dialog. Index 0 of each box is a prompt and
 * counts as no choice. Database errors are shown in a message and leave the dialog open.
 */
#include "IndustryDialog.h"

#include "SearchRequest.h"
#include "notify/Notifier.h"
#include "ui/MessageDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kMainPlaceholder = QStringLiteral("请选择所属行业大类");
const QString kSubPlaceholder = QStringLiteral("请选择所属行业小类");
} // namespace

IndustryDialog::IndustryDialog(const QSqlDatabase& db, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
{
    setObjectName(QStringLiteral("IndustryDialog"));
    setWindowTitle(QStringLiteral("更多行业选择"));
    auto* layout = new QVBoxLayout(this);
    mainCombo = new QComboBox(this);
    mainCombo->setObjectName(QStringLiteral("mainCombo"));
    subCombo = new QComboBox(this);
    subCombo->setObjectName(QStringLiteral("subCombo"));
    layout->addWidget(mainCombo);
    layout->addWidget(subCombo);
    auto* buttons = new QHBoxLayout;
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = new QPushButton(QStringLiteral("放弃"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    mainCombo->addItem(kMainPlaceholder);
    subCombo->addItem(kSubPlaceholder);
    try {
        mainCombo->addItems(mainIndustryNames(db));
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    // Connected after the filling, so that adding the prompt, which moves the index from -1 to 0,
    // does not call the slot.
    connect(mainCombo, &QComboBox::currentIndexChanged, this, &IndustryDialog::fillSubIndustries);
    connect(okButton, &QPushButton::clicked, this, &IndustryDialog::choose);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void IndustryDialog::fillSubIndustries()
{
    // Emptying the box first drops any sub-industry of the previous main industry. With the main
    // box on its prompt, only the sub prompt remains.
    subCombo->clear();
    subCombo->addItem(kSubPlaceholder);
    if (mainCombo->currentIndex() <= 0)
        return;
    try {
        subCombo->addItems(subIndustryNames(m_db, mainCombo->currentText()));
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

// A chosen sub-industry wins over its main industry. With neither chosen, the dialog is still
// accepted, and nothing is recorded.
void IndustryDialog::choose()
{
    if (subCombo->currentIndex() > 0)
        m_name = subCombo->currentText();
    else if (mainCombo->currentIndex() > 0)
        m_name = mainCombo->currentText();
    if (!m_name.isEmpty()) {
        try {
            rememberIndustry(m_db, m_name);
        } catch (const DbError& e) {
            showDialog(e.message(), Error);
            // Cleared so that cancelling after a failed save does not leave industryName()
            // returning the choice.
            m_name.clear();
            return;
        }
    }
    accept();
}
