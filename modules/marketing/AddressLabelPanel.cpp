/*
 * Lets the user pick a client group, tick addresses and preview, print or export them as labels.
 * Choosing a group loads its rows into m_addresses, which the grid shows and which holds the
 * ticks. Every output starts with prepareLabels, which copies the ticked rows into m_sheet; the
 * sheet then does the painting. m_sheet is therefore a snapshot, renewed by each action, and does
 * not follow later ticks. Position 0 of the group box counts as "no group" throughout, and the
 * real list appears only after fillGroups is called.
 */
#include "AddressLabelPanel.h"
#include "CampaignStore.h"

#include "Groups.h"
#include "db/LocalDatabase.h"
#include "notify/Notifier.h"
#include "ui/DataGrid.h"
#include "ui/FormRunner.h"
#include "ui/MessageDialog.h"
#include "ui/RowSetModel.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QScreen>
#include <QVBoxLayout>

namespace {
const QString kNothingTicked = QStringLiteral("请勾选要打印地址条的客户");
const QString kRendering = QStringLiteral("正在生成地址条，请稍候...");

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}
} // namespace

AddressLabelPanel::AddressLabelPanel(const QSqlDatabase& db, QWidget* parent)
    : QWidget(parent)
    , m_connectionName(db.connectionName())
{
    printAddressBox = new QComboBox(this);
    printAddressBox->setObjectName(QStringLiteral("printAddressBox"));
    printAddressBox->setMinimumWidth(200);
    printAddressBox->addItem(QStringLiteral("请选择客户群"));
    recordCountLabel = new QLabel(this);
    recordCountLabel->setObjectName(QStringLiteral("recordCountLabel"));
    recordCountLabel->hide();
    selectAllCheck = new QCheckBox(QStringLiteral("全选"), this);
    selectAllCheck->setObjectName(QStringLiteral("selectAllCheck"));
    previewButton = makeButton(this, QStringLiteral("previewButton"), QStringLiteral("预览"));
    printButton = makeButton(this, QStringLiteral("printButton"), QStringLiteral("打印"));
    pdfButton = makeButton(this, QStringLiteral("pdfButton"), QStringLiteral("导出PDF"));

    m_addresses = new RowSetModel(this);
    m_addresses->setObjectName(QStringLiteral("addresses"));
    // The names must match the columns selected by openLabelAddresses; buildLabelData also reads
    // the values by these names.
    m_addresses->setColumns({
        {QStringLiteral("BBIT"), QString(), true, {}},
        {QStringLiteral("COMPANY_NAME"), QStringLiteral("公司名称"), false, {}},
        {QStringLiteral("LINKMAN"), QStringLiteral("联系人"), false, {}},
        {QStringLiteral("ZIP"), QStringLiteral("邮编"), false, {}},
        // The label prints the address on one line; the grid shows it so.
        {QStringLiteral("REGISTER_ADDRESS"), QStringLiteral("地址"), false,
            [](const QVariant& value) { return value.toString().remove(u'\r').remove(u'\n'); }},
    });
    printGrid = new DataGrid(this);
    printGrid->setObjectName(QStringLiteral("printGrid"));
    printGrid->setRowSet(m_addresses);
    printGrid->setWordWrap(false);
    // One width for each column declared above, in the same order; 34 belongs to the tick column
    // BBIT.
    printGrid->setColumnWidths({34, 240, 100, 80, 360});

    auto* tools = new QHBoxLayout;
    tools->addWidget(new QLabel(QStringLiteral("客户群："), this));
    tools->addWidget(printAddressBox);
    tools->addWidget(recordCountLabel);
    tools->addStretch(1);
    tools->addWidget(previewButton);
    tools->addWidget(printButton);
    tools->addWidget(pdfButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(printGrid, 1);
    layout->addWidget(selectAllCheck);

    // Connected after the prompt was added, so building the page does not run chooseGroup.
    connect(printAddressBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            chooseGroup();
    });
    connect(selectAllCheck, &QCheckBox::toggled, this, &AddressLabelPanel::selectAll);
    connect(previewButton, &QPushButton::clicked, this, &AddressLabelPanel::preview);
    connect(printButton, &QPushButton::clicked, this, &AddressLabelPanel::print);
    // The ticks are checked before a file name is asked for. savePdf checks again because it can
    // also be called directly. An empty path means the dialog was cancelled.
    connect(pdfButton, &QPushButton::clicked, this, [this] {
        if (!prepareLabels())
            return;
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出PDF"),
            QStringLiteral("地址条.pdf"), QStringLiteral("PDF (*.pdf)"));
        if (!path.isEmpty())
            savePdf(path);
    });
}

void AddressLabelPanel::fillGroups()
{
    // Clearing and refilling the box changes its current index several times. Without the flag
    // each change would run chooseGroup while the list is half built.
    m_filling = true;
    printAddressBox->clear();
    try {
        printAddressBox->addItems(groupChoices(db()));
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    // After a failed load the box has no items and its index stays at -1, which chooseGroup treats
    // like the prompt.
    printAddressBox->setCurrentIndex(0);
    // Reached after an error too, because the catch does not return; otherwise the box would
    // ignore the user from then on.
    m_filling = false;
}

void AddressLabelPanel::chooseGroup()
{
    try {
        // Both -1 (empty box) and 0 (prompt) give an empty id without a database lookup.
        const QString groupId = printAddressBox->currentIndex() <= 0
            ? QString()
            : groupIdOfName(db(), printAddressBox->currentText(), GroupType::Client);
        if (groupId.isEmpty()) {
            // The grid keeps what it showed.
            recordCountLabel->hide();
            return;
        }
        const int count = openLabelAddresses(*m_addresses, db(), groupId);
        // A group opens with nothing ticked: the box must not claim otherwise.
        const QSignalBlocker quiet(selectAllCheck);
        // Unblocked, the change would emit toggled and send selectAll(false) over the rows just
        // loaded.
        selectAllCheck->setChecked(false);
        recordCountLabel->setText(QStringLiteral("共 %1 条数据").arg(count));
        recordCountLabel->show();
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
}

// Ticks are set in the model and not in the view, since buildLabelData reads them there.
void AddressLabelPanel::selectAll(bool on)
{
    if (m_addresses->rowCount() > 0)
        m_addresses->setAllChecked(on);
}

bool AddressLabelPanel::buildLabelData()
{
    QList<LabelAddress> ticked;
    for (int row = 0; row < m_addresses->rowCount(); ++row) {
        if (m_addresses->checked(row)) {
            // The values must follow the member order of LabelAddress: zip, companyName, address,
            // linkman. All four are strings, so a swap would still compile.
            ticked.append({m_addresses->text(row, QStringLiteral("ZIP")), m_addresses->text(row, QStringLiteral("COMPANY_NAME")),
                m_addresses->text(row, QStringLiteral("REGISTER_ADDRESS")), m_addresses->text(row, QStringLiteral("LINKMAN"))});
        }
    }
    // Set even when nothing is ticked, so labels from an earlier action do not remain in the
    // sheet.
    m_sheet.setAddresses(ticked);
    return !m_sheet.isEmpty();
}

// The common first step of preview, print and PDF export: it refills the sheet from the present
// ticks and returns false once the user has been told that there are none.
bool AddressLabelPanel::prepareLabels()
{
    if (buildLabelData())
        return true;
    showDialog(kNothingTicked, Infor);
    return false;
}

void AddressLabelPanel::preview()
{
    if (!prepareLabels())
        return;
    // Declared before the dialog, so it outlives the dialog that holds a pointer to it.
    QPrinter printer(QPrinter::HighResolution);
    AddressLabelSheet::setUpPage(&printer);
    QPrintPreviewDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("labelPreview"));
    dialog.setWindowTitle(QStringLiteral("预览"));
    // Without a screen the dialog keeps its default size. With 1920 x 1080 available it becomes
    // 1632 x 918.
    if (const QScreen* screen = this->screen())
        dialog.resize(screen->availableSize() * 0.85);
    // The dialog asks for the pages when it opens and again when the page setup changes, so the
    // whole sheet is painted anew each time.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) {
        BusyScope busy(kRendering);
        m_sheet.paint(target);
    });
    execForm(&dialog);
}

void AddressLabelPanel::print()
{
    if (!prepareLabels())
        return;
    QPrinter printer(QPrinter::HighResolution);
    // Set before the dialog opens, so it starts from A4 portrait; what the user changes there goes
    // into the same printer that is painted on afterwards.
    AddressLabelSheet::setUpPage(&printer);
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("labelPrint"));
    if (execForm(&dialog) != QDialog::Accepted)
        return;
    bool printed = false;
    {
        // The inner block ends the busy state before a failure message can appear.
        BusyScope busy(kRendering);
        printed = m_sheet.paint(&printer);
    }
    if (!printed)
        showDialog(QStringLiteral("打印失败：") + printer.printerName(), Error);
}

bool AddressLabelPanel::savePdf(const QString& path)
{
    if (!prepareLabels())
        return false;
    QString target = path;
    // "labels" becomes "labels.pdf" and "a.txt" becomes "a.txt.pdf", while "A.PDF" stays as it is.
    if (!target.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        target += QStringLiteral(".pdf");
    QString error;
    {
        BusyScope busy(kRendering);
        error = m_sheet.writePdf(target);
    }
    // writePdf reports success as an empty string; any other text is the reason for the failure.
    if (!error.isEmpty()) {
        showDialog(QStringLiteral("导出失败：") + target + QStringLiteral("\n") + error, Error);
        return false;
    }
    showDialog(QStringLiteral("导出成功"), Infor);
    return true;
}
