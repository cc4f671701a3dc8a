#include "AccountsPage.h"
#include "module/Module.h"
#include "notify/Notifier.h"
#include "ui/MessageDialog.h"

#include <QAbstractTextDocumentLayout>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextDocument>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QValueAxis>

namespace {
template <typename T>
T* named(T* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

QString prefix(RecordKind kind)
{
    return kind == RecordKind::Expense ? QStringLiteral("expense") : QStringLiteral("recharge");
}

enum SideItem { ExpenseItem = 0, RechargeItem = 1, RechargeSiteItem = 2 };
} // namespace

AccountsPage::AccountsPage(QWidget* parent)
    : ModulePage(QStringLiteral("AccountsPage"), QStringLiteral("帐务管理"), parent)
    , m_records(std::make_unique<AccountRecords>(db()))
{
    chooseSaveFile = [this](const QString& suggested, const QStringList& filters, QString* filter) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("导出"), suggested, filters.join(QStringLiteral(";;")), filter);
    };
    openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    sideBar = named(new QTreeWidget(body), QStringLiteral("sideBar"));
    sideBar->setHeaderHidden(true);
    sideBar->setFixedWidth(170);
    sideBar->setRootIsDecorated(false);
    auto* queries = new QTreeWidgetItem(sideBar, {QStringLiteral("帐户查询")});
    queries->setFlags(Qt::ItemIsEnabled);
    (new QTreeWidgetItem(queries, {QStringLiteral("消费查询")}))->setData(0, Qt::UserRole, ExpenseItem);
    (new QTreeWidgetItem(queries, {QStringLiteral("充值记录")}))->setData(0, Qt::UserRole, RechargeItem);
    auto* pay = new QTreeWidgetItem(sideBar, {QStringLiteral("充值缴费")});
    pay->setFlags(Qt::ItemIsEnabled);
    (new QTreeWidgetItem(pay, {QStringLiteral("帐户充值")}))->setData(0, Qt::UserRole, RechargeSiteItem);
    for (QTreeWidgetItem* top : {queries, pay}) {
        QFont bold = top->font(0);
        bold.setBold(true);
        top->setFont(0, bold);
    }
    sideBar->expandAll();
    pageStack = named(new QStackedWidget(body), QStringLiteral("pageStack"));
    row->addWidget(sideBar);
    row->addWidget(pageStack, 1);
    frameLayout()->addWidget(body, 1);

    spendingChart = named(new QChartView(new QChart), QStringLiteral("spendingChart"));
    spendingChart->setRenderHint(QPainter::Antialiasing);
    spendingChart->setMinimumWidth(320);
    expense = buildPanel(RecordKind::Expense);
    recharge = buildPanel(RecordKind::Recharge);

    connect(sideBar, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const QVariant what = item->data(0, Qt::UserRole);
        if (!what.isValid())
            return;
        if (what.toInt() == RechargeSiteItem)
            openRechargePage();
        else
            showPage(what.toInt());
    });
    if (!dbError().isEmpty()) {
        setEnabled(false);
        return;
    }
    sideBar->setCurrentItem(queries->child(0));
    showPage(ExpensePage);
}

AccountsPage::~AccountsPage() = default;

AccountsPage::RecordPanel AccountsPage::buildPanel(RecordKind kind)
{
    const bool isExpense = kind == RecordKind::Expense;
    const QString name = prefix(kind);
    RecordPanel p;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* filters = new QHBoxLayout;
    p.filterCombo = named(new QComboBox(page), name + QStringLiteral("FilterCombo"));
    p.filterCombo->addItems(isExpense ? QStringList{QStringLiteral("全部"), QStringLiteral("短信"), QStringLiteral("传真"),
                                            QStringLiteral("邮件"), QStringLiteral("年费")}
                                      : QStringList{QStringLiteral("全部"), QStringLiteral("支付宝支付"),
                                            QStringLiteral("易宝支付"), QStringLiteral("网银转账"), QStringLiteral("现金存入")});
    p.beginDate = named(new QDateEdit(QDate::currentDate(), page), name + QStringLiteral("BeginDate"));
    p.endDate = named(new QDateEdit(QDate::currentDate(), page), name + QStringLiteral("EndDate"));
    for (QDateEdit* date : {p.beginDate, p.endDate}) {
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setCalendarPopup(true);
    }
    p.rangeCheck = named(new QCheckBox(QStringLiteral("日期范围"), page), name + QStringLiteral("RangeCheck"));
    p.rangeCheck->setChecked(true);
    p.rangeCheck->setEnabled(false);
    p.queryButton = named(new QPushButton(QStringLiteral("查询"), page), name + QStringLiteral("QueryButton"));
    filters->addWidget(new QLabel(isExpense ? QStringLiteral("消费类别：") : QStringLiteral("充值方式："), page));
    filters->addWidget(p.filterCombo);
    filters->addWidget(p.rangeCheck);
    filters->addWidget(p.beginDate);
    filters->addWidget(new QLabel(QStringLiteral("至"), page));
    filters->addWidget(p.endDate);
    filters->addWidget(p.queryButton);
    filters->addStretch(1);
    column->addLayout(filters);

    p.grid = named(new QTableView(page), name + QStringLiteral("Grid"));
    p.rows = new QStandardItemModel(p.grid);
    p.grid->setModel(p.rows);
    p.grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    p.grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    p.grid->setWordWrap(false);
    p.grid->verticalHeader()->setDefaultSectionSize(22);
    p.grid->horizontalHeader()->setStretchLastSection(true);
    p.grid->setStyleSheet(QStringLiteral("QTableView::item:selected { background: #e5fbe7; color: black; }"));
    if (isExpense) {
        auto* split = new QHBoxLayout;
        split->addWidget(p.grid, 3);
        split->addWidget(spendingChart, 2);
        column->addLayout(split, 1);
    } else {
        column->addWidget(p.grid, 1);
    }

    auto* bar = new QHBoxLayout;
    p.totalLabel = named(new QLabel(page), name + QStringLiteral("TotalLabel"));
    p.previewButton = named(new QPushButton(QStringLiteral("预览"), page), name + QStringLiteral("PreviewButton"));
    p.printButton = named(new QPushButton(QStringLiteral("打印"), page), name + QStringLiteral("PrintButton"));
    p.pdfButton = named(new QPushButton(QStringLiteral("导出PDF"), page), name + QStringLiteral("PdfButton"));
    p.exportButton = named(new QPushButton(QStringLiteral("导出到EXCEL"), page), name + QStringLiteral("ExportButton"));
    bar->addWidget(p.totalLabel);
    bar->addStretch(1);
    for (QPushButton* button : {p.previewButton, p.printButton, p.pdfButton, p.exportButton})
        bar->addWidget(button);
    column->addLayout(bar);
    pageStack->addWidget(page);

    connect(p.queryButton, &QPushButton::clicked, this, [this, kind] { queryRecords(kind); });
    connect(p.exportButton, &QPushButton::clicked, this, [this, kind] { exportRecords(kind); });
    connect(p.previewButton, &QPushButton::clicked, this, [this, kind] { previewRecords(kind); });
    connect(p.printButton, &QPushButton::clicked, this, [this, kind] { printRecords(kind); });
    connect(p.pdfButton, &QPushButton::clicked, this, [this, kind] { saveRecordsPdf(kind); });
    return p;
}

QUrl AccountsPage::rechargeUrl(const QString& serviceAddress, const QString& userId)
{
    QUrl url(QStringLiteral("http://%1/QuillmarchApp/common/common_recharge.jsp").arg(serviceAddress));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("userId"), userId);
    url.setQuery(query);
    return url;
}

void AccountsPage::showPage(int page)
{
    pageStack->setCurrentIndex(page);
    reload(page == ExpensePage ? RecordKind::Expense : RecordKind::Recharge);
}

void AccountsPage::reload(RecordKind kind)
{
    RecordPanel& p = panel(kind);
    try {
        const RecordView view = m_records->view(kind);
        p.rows->clear();
        p.rows->setHorizontalHeaderLabels(view.headers);
        for (const QStringList& cells : view.rows) {
            QList<QStandardItem*> items;
            for (int c = 0; c < cells.size(); ++c) {
                auto* item = new QStandardItem(cells[c]);
                if (view.numeric.value(c))
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                items.append(item);
            }
            p.rows->appendRow(items);
        }
        p.grid->resizeColumnsToContents();
        p.totalLabel->setText(m_records->totalText(kind));
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    if (kind == RecordKind::Expense)
        refreshChart();
}

void AccountsPage::refreshChart()
{
    QChart* chart = spendingChart->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes())
        chart->removeAxis(axis);
    chart->setTitle(QStringLiteral("每月各渠道消费（元）"));
    QMap<QString, QMap<QString, Money>> months;
    try {
        months = m_records->spendingByMonth();
    } catch (const DbError&) {
        return;
    }
    if (months.isEmpty())
        return;
    auto* series = new QStackedBarSeries;
    for (const QString& channel : {QStringLiteral("邮件"), QStringLiteral("短信"), QStringLiteral("传真"), QStringLiteral("年费")}) {
        auto* set = new QBarSet(channel);
        for (auto month = months.cbegin(); month != months.cend(); ++month)
            *set << double(month.value().value(channel).units()) / Money::kUnit; // a picture, not an amount
        series->append(set);
    }
    chart->addSeries(series);
    auto* months_ = new QBarCategoryAxis;
    months_->append(months.keys());
    chart->addAxis(months_, Qt::AlignBottom);
    series->attachAxis(months_);
    auto* values = new QValueAxis;
    values->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(values, Qt::AlignLeft);
    series->attachAxis(values);
    chart->legend()->setAlignment(Qt::AlignBottom);
}

void AccountsPage::queryRecords(RecordKind kind)
{
    RecordPanel& p = panel(kind);
    const QDate begin = p.beginDate->date();
    const QDate end = p.endDate->date();
    if (!rangeWithinDays(begin, end, AccountRecords::kMaxDays)) {
        showDialog(QStringLiteral("选择的时间范围不能超过 30 天"), Infor);
        return;
    }
    try {
        BusyScope busy(QStringLiteral("正在查询数据，请稍候..."));
        m_records->query(kind, AccountRecords::filterValue(p.filterCombo->currentIndex()), begin, end);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    reload(kind);
}

void AccountsPage::exportRecords(RecordKind kind)
{
    if (panel(kind).rows->rowCount() == 0)
        return;
    QString filter = exportFilters().first();
    const QString chosen = chooseSaveFile(QStringLiteral("file1"), exportFilters(), &filter);
    if (chosen.isEmpty())
        return;
    const ExportFormat format = exportFormatOfFilter(filter);
    QString error;
    bool written = false;
    try {
        written = ::exportRecords(m_records->view(kind), exportFileName(chosen, format), format, &error);
    } catch (const DbError& e) {
        error = e.message();
    }
    if (!written) {
        showDialog(QStringLiteral("导出失败：") + error, Error);
        return;
    }
    showDialog(QStringLiteral("导出成功"), Infor);
}

QString AccountsPage::conditionText(RecordKind kind) const
{
    const RecordPanel& p = kind == RecordKind::Expense ? expense : recharge;
    return (kind == RecordKind::Expense ? QStringLiteral("消费类别：") : QStringLiteral("充值方式："))
        + p.filterCombo->currentText()
        + QStringLiteral("  日期范围：%1 至 %2")
              .arg(p.beginDate->date().toString(QStringLiteral("yyyy-MM-dd")),
                  p.endDate->date().toString(QStringLiteral("yyyy-MM-dd")));
}

bool AccountsPage::renderReport(RecordKind kind, QPrinter* printer)
{
    RecordView view;
    try {
        view = m_records->view(kind);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
        return false;
    }
    if (view.rows.isEmpty())
        return false;
    QTextDocument document;
    document.documentLayout()->setPaintDevice(printer);
    QString html = reportHtml(view, session().companyName, conditionText(kind),
        QStringLiteral("打印日期：") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    if (kind == RecordKind::Expense && !spendingChart->chart()->series().isEmpty()) {
        spendingChart->resize(720, 360);
        document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart.png")), spendingChart->grab().toImage());
        html.replace(QStringLiteral("</body>"), QStringLiteral("<p align=\"center\"><img src=\"chart.png\"></p></body>"));
    }
    document.setHtml(html);
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    const QRectF area = printer->pageLayout().paintRectPixels(printer->resolution());
    const qreal footer = painter.fontMetrics().height() * 2.0;
    const QSizeF pageSize(area.width(), area.height() - footer);
    document.setPageSize(pageSize);
    const int pages = document.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            printer->newPage();
        painter.save();
        painter.translate(0, -i * pageSize.height());
        document.drawContents(&painter, QRectF(QPointF(0, i * pageSize.height()), pageSize));
        painter.restore();
        painter.drawText(QRectF(0, pageSize.height(), pageSize.width(), footer), Qt::AlignCenter,
            QStringLiteral("第 %1 页，共 %2 页").arg(i + 1).arg(pages));
    }
    painter.end();
    return true;
}

void AccountsPage::previewRecords(RecordKind kind)
{
    if (panel(kind).rows->rowCount() == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this, kind](QPrinter* target) { renderReport(kind, target); });
    preview.exec();
}

void AccountsPage::printRecords(RecordKind kind)
{
    if (panel(kind).rows->rowCount() == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        renderReport(kind, &printer);
}

void AccountsPage::saveRecordsPdf(RecordKind kind)
{
    if (panel(kind).rows->rowCount() == 0)
        return;
    QString filter = QStringLiteral("PDF (*.pdf)");
    QString chosen = chooseSaveFile(panel(kind).rows->rowCount() ? QStringLiteral("file1.pdf") : QString(), {filter}, &filter);
    if (chosen.isEmpty())
        return;
    if (!chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        chosen += QStringLiteral(".pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(chosen);
    if (!renderReport(kind, &printer)) {
        showDialog(QStringLiteral("导出失败：") + chosen, Error);
        return;
    }
    showDialog(QStringLiteral("导出成功"), Infor);
}

void AccountsPage::openRechargePage()
{
    openUrl(rechargeUrl(session().serviceAddress, session().userId));
}

QM_DECLARE_MODULE(AccountsPage)
