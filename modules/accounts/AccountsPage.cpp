/*
 * Builds the account page: a side bar switches a stack between the expense list and the recharge
 * list, each with its filter, dates, grid, total and output buttons. A query refills the local
 * table through m_records, and reload() then brings grid, column widths, total and, for expenses,
 * the chart up to date. Preview, print and PDF share renderReport(), which reads the table anew.
 * The file export runs on a thread of its own; m_export holds its cancel flag, row counter and
 * progress dialog, and endExport() clears it back on the UI thread. Widgets are changed on the UI
 * thread alone, and the worker shares atomics with it.
 */
#include "AccountsPage.h"
#include "RecordExportJob.h"
#include "module/Module.h"
#include "notify/Notifier.h"
#include "ui/Browser.h"
#include "ui/MessageDialog.h"
#include "db/LocalDatabase.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QFileInfo>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QStackedWidget>
#include <QTableView>
#include <QTextDocument>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QUrlQuery>
#include <QValueAxis>

#include <climits>
#include <cmath>

namespace {
// Returns the widget with its own type, so that it can be made, named and stored in one
// expression.
template <typename T>
T* named(T* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

// Keeps the object names of the two panels apart, as in "expenseGrid" and "rechargeGrid".
QString prefix(RecordKind kind)
{
    return kind == RecordKind::Expense ? QStringLiteral("expense") : QStringLiteral("recharge");
}

// The first two values double as page indexes of pageStack and are handed to showPage() as they
// are; the third has no page behind it.
enum SideItem { ExpenseItem = 0, RechargeItem = 1, RechargeSiteItem = 2 };
} // namespace

AccountsPage::AccountsPage(QWidget* parent)
    : ModulePage(QStringLiteral("AccountsPage"), QStringLiteral("帐务管理"), parent)
    , m_records(std::make_unique<AccountRecords>(db()))
{
    // exportRecords() and saveRecordsPdf() both ask for their path through this member. An empty
    // result means that the user gave up, and nothing is written.
    chooseSaveFile = [this](const QString& suggested, const QStringList& filters, QString* filter) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("导出"), suggested, filters.join(QStringLiteral(";;")), filter);
    };
    openUrl = [](const QUrl& url) { openInBrowser(url); };

    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    sideBar = named(new QTreeWidget(body), QStringLiteral("sideBar"));
    sideBar->setHeaderHidden(true);
    sideBar->setFixedWidth(170);
    sideBar->setRootIsDecorated(false);
    auto* queries = new QTreeWidgetItem(sideBar, {QStringLiteral("帐户查询")});
    // A heading can be clicked but not selected. It carries no user data, which is how the
    // handlers below tell it from an entry.
    queries->setFlags(Qt::ItemIsEnabled);
    (new QTreeWidgetItem(queries, {QStringLiteral("消费查询")}))->setData(0, Qt::UserRole, ExpenseItem);
    (new QTreeWidgetItem(queries, {QStringLiteral("充值记录")}))->setData(0, Qt::UserRole, RechargeItem);
    auto* pay = new QTreeWidgetItem(sideBar, {QStringLiteral("充值缴费")});
    pay->setFlags(Qt::ItemIsEnabled);
    auto* site = new QTreeWidgetItem(pay, {QStringLiteral("帐户充值")});
    site->setData(0, Qt::UserRole, RechargeSiteItem);
    // It opens a web page, not a page here: the selection stays on the page on show.
    site->setFlags(Qt::ItemIsEnabled);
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

    // Made before the panels, because buildPanel() puts it into the layout of the expense page.
    spendingChart = named(new QChartView(new QChart), QStringLiteral("spendingChart"));
    spendingChart->setRenderHint(QPainter::Antialiasing);
    spendingChart->setMinimumWidth(320);
    // The order of these two calls fixes the page indexes: expenses 0, recharges 1, as in
    // SideItem.
    expense = buildPanel(RecordKind::Expense);
    recharge = buildPanel(RecordKind::Recharge);

    // Needed beside the handler for the current item: a click on the entry that is already current
    // changes no current item, yet it should read the list again.
    connect(sideBar, &QTreeWidget::itemClicked, this, &AccountsPage::takeSideItem);
    // The arrow keys move between the pages as clicks do; Return opens the item under the cursor.
    connect(sideBar, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        const QVariant what = item ? item->data(0, Qt::UserRole) : QVariant();
        if (what.isValid() && what.toInt() != RechargeSiteItem) {
            // showPage() moves the current item itself and so comes back here. The page is on show
            // by then, and the comparison spares a second reload.
            if (what.toInt() != pageStack->currentIndex())
                showPage(what.toInt());
        } else {
            // On a heading or on 帐户充值 the page on show stays marked, once the view has
            // finished moving its selection.
            QTimer::singleShot(0, this, [this] {
                if (QTreeWidgetItem* shown = sideItem(pageStack->currentIndex()))
                    shown->setSelected(true);
            });
        }
    });
    sideBar->installEventFilter(this);
    // Without a database the page stays visible but disabled, and no list is read.
    if (!dbError().isEmpty()) {
        setEnabled(false);
        return;
    }
    showPage(ExpensePage);
}

QTreeWidgetItem* AccountsPage::sideItem(int what) const
{
    for (QTreeWidgetItemIterator it(sideBar); *it; ++it) {
        // The validity check matters: the missing value of a heading would convert to 0 and pass
        // for ExpenseItem.
        const QVariant data = (*it)->data(0, Qt::UserRole);
        if (data.isValid() && data.toInt() == what)
            return *it;
    }
    return nullptr;
}

// Serves clicks and keys alike. A null item, as when nothing is current, or a heading does
// nothing.
void AccountsPage::takeSideItem(QTreeWidgetItem* item)
{
    const QVariant what = item ? item->data(0, Qt::UserRole) : QVariant();
    if (!what.isValid())
        return;
    if (what.toInt() == RechargeSiteItem) {
        // Marked again before the page opens: a message about it must not find the bar empty.
        sideBar->setCurrentItem(sideItem(pageStack->currentIndex()));
        openRechargePage();
    } else {
        showPage(what.toInt());
    }
}

bool AccountsPage::eventFilter(QObject* watched, QEvent* event)
{
    // These keys act like a click on the current item. Returning true keeps the tree from handling
    // them as well; other keys, such as the arrows, go on to it.
    if (watched == sideBar && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            takeSideItem(sideBar->currentItem());
            return true;
        }
    }
    return ModulePage::eventFilter(watched, event);
}

AccountsPage::~AccountsPage()
{
    // The export's thread has a connection of its own; its file is dropped.
    if (m_export.cancel)
        m_export.cancel->store(true);
    // The flag is set before the wait, so the run is asked to stop before this thread blocks on
    // it. A finishing call still queued finds its page pointer null and returns.
    if (m_export.thread)
        m_export.thread->wait();
}

// Creates the page for one kind and appends it to pageStack. The returned struct holds plain
// pointers; the widgets belong to the page, and the page to the stack.
AccountsPage::RecordPanel AccountsPage::buildPanel(RecordKind kind)
{
    const bool isExpense = kind == RecordKind::Expense;
    const QString name = prefix(kind);
    RecordPanel p;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* filters = new QHBoxLayout;
    p.filterCombo = named(new QComboBox(page), name + QStringLiteral("FilterCombo"));
    // The entries after "全部" must follow the order of the stored codes, since filterValue() works
    // from the index: "邮件" at index 3 asks for "2".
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
    // Unticked, the query asks for every record of the account.
    p.rangeCheck = named(new QCheckBox(QStringLiteral("日期范围"), page), name + QStringLiteral("RangeCheck"));
    p.rangeCheck->setChecked(true);
    p.rangeCombo = named(new QComboBox(page), name + QStringLiteral("RangeCombo"));
    p.rangeCombo->addItems(AccountRecords::rangeNames());
    // The last 30 days at first; nothing is connected yet.
    p.rangeCombo->setCurrentIndex(AccountRecords::LastMonth);
    const auto [first, last] = AccountRecords::rangeDays(AccountRecords::LastMonth, QDate::currentDate());
    p.beginDate->setDate(first);
    p.endDate->setDate(last);
    p.queryButton = named(new QPushButton(QStringLiteral("查询"), page), name + QStringLiteral("QueryButton"));
    filters->addWidget(new QLabel(isExpense ? QStringLiteral("消费类别：") : QStringLiteral("充值方式："), page));
    filters->addWidget(p.filterCombo);
    filters->addWidget(p.rangeCheck);
    filters->addWidget(p.rangeCombo);
    filters->addWidget(p.beginDate);
    filters->addWidget(new QLabel(QStringLiteral("至"), page));
    filters->addWidget(p.endDate);
    filters->addWidget(p.queryButton);
    filters->addStretch(1);
    column->addLayout(filters);

    p.grid = named(new QTableView(page), name + QStringLiteral("Grid"));
    p.rows = new RecordRowsModel(m_records.get(), kind, p.grid);
    p.rows->setObjectName(name + QStringLiteral("Rows"));
    p.grid->setModel(p.rows);
    // Widths come from the first rows; the grid reads the others only when shown.
    p.grid->horizontalHeader()->setResizeContentsPrecision(RecordRowsModel::kBlockRows);
    // One fixed height for all rows means that the view need not look into a row to size it, so
    // rows not yet read stay unread.
    p.grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    p.grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    p.grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    p.grid->setWordWrap(false);
    p.grid->verticalHeader()->setDefaultSectionSize(22);
    p.grid->horizontalHeader()->setStretchLastSection(false);
    p.grid->setStyleSheet(QStringLiteral("QTableView::item:selected { background: #e5fbe7; color: black; }"));
    // The chart shares the expense page with the grid, three parts to two; there is one chart, so
    // the recharge page gives its whole width to the grid.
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

    // Connected last, so that setting the first values above triggers nothing. The handlers
    // capture the kind and not `p`, which is gone after the return; they find the stored panel by
    // the kind when the signal comes.
    connect(p.rangeCombo, &QComboBox::currentIndexChanged, this, [this, kind](int range) { chooseRange(kind, range); });
    connect(p.rangeCheck, &QCheckBox::toggled, this, [this, kind] { followRange(kind); });
    for (QDateEdit* date : {p.beginDate, p.endDate})
        connect(date, &QDateEdit::dateChanged, this, [this, kind] { followRange(kind); });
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
    // Built as a query item, so that a "&" within the id stays part of the value instead of
    // starting another parameter.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("userId"), userId);
    url.setQuery(query);
    return url;
}

void AccountsPage::showPage(int page)
{
    // The page is switched before the side bar: the handler for the current item compares with
    // this index and would otherwise call back in here.
    pageStack->setCurrentIndex(page);
    if (QTreeWidgetItem* item = sideItem(page); item && sideBar->currentItem() != item)
        sideBar->setCurrentItem(item);
    reload(page == ExpensePage ? RecordKind::Expense : RecordKind::Recharge);
}

// An error in any step shows a message and skips the rest of the grid and total. The chart is
// refreshed after that in either case, as it reads its own data.
void AccountsPage::reload(RecordKind kind)
{
    RecordPanel& p = panel(kind);
    try {
        p.rows->reload();
        // The texts (名称, 订单号) give way to the free width; dates and numbers keep theirs.
        QHeaderView* header = p.grid->horizontalHeader();
        const RecordView head = AccountRecords::head(kind);
        constexpr int stretched = 2; // 名称 of an expense, 订单号 of a recharge
        for (int c = 0; c < head.headers.size(); ++c) {
            header->setSectionResizeMode(c, c == stretched ? QHeaderView::Stretch : QHeaderView::Interactive);
            // The width of the stretched column is whatever the others leave, so measuring it
            // would be wasted.
            if (c != stretched)
                p.grid->resizeColumnToContents(c);
        }
        p.totalLabel->setText(m_records->totalText(kind));
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    if (kind == RecordKind::Expense)
        refreshChart();
}

// Turns the highest value into an axis with round labels. For 12 the rough step is 2.4, the step
// 2.5 and the axis runs to 12.5 with 6 ticks and one decimal; for 37 the rough step of 7.4 becomes
// 10, which gives 40 with 5 ticks.
AccountsPage::AxisTicks AccountsPage::niceTicks(double maximum)
{
    AxisTicks ticks;
    // Written as a negation so that NaN lands here too, along with zero and negative values; the
    // logarithm below needs a positive number.
    if (!(maximum > 0)) {
        ticks.top = 1;
        ticks.count = 2;
        return ticks;
    }
    // A step of 1, 2, 2.5 or 5 times a power of ten giving at most 5 intervals.
    const double rough = maximum / 5;
    // The largest power of ten not above the rough step. The quotient of the two lies between 1
    // and 10, so one of the factors fits; the start value of `step` covers a rounding slip.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * power;
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        // The small slack accepts a factor that fits exactly but comes out a hair too low; without
        // it rounding could push the step up to the next factor.
        if (factor * power >= rough * (1 - 1e-9)) {
            step = factor * power;
            break;
        }
    }
    // The slack works the other way here: 50 with a step of 10 must give 5 intervals, even if the
    // quotient comes out slightly above 5. The count of ticks is one more, for the zero line.
    const int intervals = qMax(1, int(std::ceil(maximum / step - 1e-9)));
    ticks.top = intervals * step;
    ticks.count = intervals + 1;
    // As many decimals as the step needs: 2.5 shows one, 0.25 two.
    for (ticks.decimals = 0; ticks.decimals < 4; ++ticks.decimals) {
        // Compared with a tolerance, because a decimal step times a power of ten seldom lands
        // exactly on a whole number in binary. The search ends at four decimals, however small the
        // step.
        const double scaled = step * std::pow(10.0, ticks.decimals);
        if (std::abs(scaled - std::round(scaled)) < 1e-6)
            break;
    }
    return ticks;
}

void AccountsPage::refreshChart()
{
    fillChart(spendingChart->chart());
}

// Fills the chart on screen and the one in the report, and empties it first so that it can be run
// again on the same chart. With no spending or a failed read it is left with a title but no
// series, which renderReport() checks for.
void AccountsPage::fillChart(QChart* chart) const
{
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
    // The names must match what expenseTypeText() returns, since they are the keys of the inner
    // map. Each channel gets a set even without spending, and value() gives zero for a month that
    // lacks it, so bar and month positions stay in step.
    for (const QString& channel : {QStringLiteral("邮件"), QStringLiteral("短信"), QStringLiteral("传真"), QStringLiteral("年费")}) {
        auto* set = new QBarSet(channel);
        for (auto month = months.cbegin(); month != months.cend(); ++month)
            *set << double(month.value().value(channel).units()) / Money::kUnit; // a picture, not an amount
        series->append(set);
    }
    // The bars are stacked, so the axis has to reach the largest sum of one month, not the largest
    // single amount: 30 for 邮件 and 20 for 短信 in a month need 50.
    double highest = 0;
    for (auto month = months.cbegin(); month != months.cend(); ++month) {
        Money stack;
        for (const Money& amount : month.value())
            stack += amount;
        highest = qMax(highest, double(stack.units()) / Money::kUnit);
    }
    // Series and axes have to be in the same chart before attachAxis() can join them, hence add
    // first and attach after.
    chart->addSeries(series);
    auto* months_ = new QBarCategoryAxis;
    // keys() returns the months in the order in which the loop above filled the sets, so each
    // label stands under its own stack.
    months_->append(months.keys());
    // A long range has many months: upright labels keep each "yyyy-MM" whole.
    if (months.size() > 3)
        months_->setLabelsAngle(-90);
    chart->addAxis(months_, Qt::AlignBottom);
    series->attachAxis(months_);
    auto* values = new QValueAxis;
    const AxisTicks ticks = niceTicks(highest);
    values->setRange(0, ticks.top);
    values->setTickCount(ticks.count);
    // One decimal makes the format "%.1f".
    values->setLabelFormat(QStringLiteral("%.%1f").arg(ticks.decimals));
    chart->addAxis(values, Qt::AlignLeft);
    series->attachAxis(values);
    // Attaching may widen the range again: the ticks stay round.
    values->setRange(0, ticks.top);
    chart->legend()->setAlignment(Qt::AlignBottom);
}

// Carries a choice in the list over to the tick box and the dates. 自定义 leaves the dates as they
// are, and 全部 unticks the box and greys them out without changing them.
void AccountsPage::chooseRange(RecordKind kind, int range)
{
    RecordPanel& p = panel(kind);
    const bool all = range == AccountRecords::AllRecords;
    {
        // These three widgets report to followRange(). Unblocked, the first date set would be
        // compared with the old second one, and the list would jump to 自定义 in the middle of the
        // change.
        const QSignalBlocker quietCheck(p.rangeCheck);
        const QSignalBlocker quietBegin(p.beginDate);
        const QSignalBlocker quietEnd(p.endDate);
        p.rangeCheck->setChecked(!all);
        if (!all && range != AccountRecords::CustomRange) {
            const auto [begin, end] = AccountRecords::rangeDays(AccountRecords::Range(range), QDate::currentDate());
            p.beginDate->setDate(begin);
            p.endDate->setDate(end);
        }
    }
    p.beginDate->setEnabled(!all);
    p.endDate->setEnabled(!all);
}

// The way back from chooseRange(): a change of the box or of a date picks the matching entry of
// the list, or 自定义 if the days are no named range.
void AccountsPage::followRange(RecordKind kind)
{
    RecordPanel& p = panel(kind);
    const bool ranged = p.rangeCheck->isChecked();
    p.beginDate->setEnabled(ranged);
    p.endDate->setEnabled(ranged);
    // Without this the new index would run chooseRange(), which writes the box and the dates that
    // have just been edited.
    const QSignalBlocker quiet(p.rangeCombo);
    p.rangeCombo->setCurrentIndex(ranged ? AccountRecords::rangeOf(p.beginDate->date(), p.endDate->date(), QDate::currentDate())
                                         : AccountRecords::AllRecords);
}

// The days a query asks for. With the box unticked the dates in the fields are ignored but kept,
// and they count again once it is ticked.
std::pair<QDate, QDate> AccountsPage::queriedDays(RecordKind kind) const
{
    const RecordPanel& p = kind == RecordKind::Expense ? expense : recharge;
    if (!p.rangeCheck->isChecked())
        return AccountRecords::rangeDays(AccountRecords::AllRecords, QDate::currentDate());
    return {p.beginDate->date(), p.endDate->date()};
}

void AccountsPage::queryRecords(RecordKind kind)
{
    RecordPanel& p = panel(kind);
    const auto [begin, end] = queriedDays(kind);
    try {
        // A long range comes in many parts: the notice counts them.
        const QString text = QStringLiteral("正在查询数据，请稍候...");
        // Lives inside the try block, so it has ended before the catch shows its message and
        // before the list is read again.
        BusyScope busy(text);
        m_records->query(kind, AccountRecords::filterValue(p.filterCombo->currentIndex()), begin, end, false, text);
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    // Also after an error: the old rows may be gone by then, and the grid must not go on showing
    // them.
    reload(kind);
}

// Gives for example "消费记录_20240301_20240315", without an extension: the export derives it from the
// format, and the PDF branch appends its own.
QString AccountsPage::suggestedFileName(RecordKind kind) const
{
    const RecordPanel& p = kind == RecordKind::Expense ? expense : recharge;
    if (!p.rangeCheck->isChecked())
        return AccountRecords::head(kind).title + QStringLiteral("_全部");
    return AccountRecords::head(kind).title + QStringLiteral("_%1_%2").arg(
        p.beginDate->date().toString(QStringLiteral("yyyyMMdd")), p.endDate->date().toString(QStringLiteral("yyyyMMdd")));
}

void AccountsPage::exportRecords(RecordKind kind)
{
    // m_export has room for one run. The button of the other panel stays enabled during an export,
    // so the check has to be here as well.
    if (panel(kind).rows->rowCount() == 0 || isExporting())
        return;
    QString filter = exportFilters().first();
    const QString chosen = chooseSaveFile(suggestedFileName(kind), exportFilters(), &filter);
    if (chosen.isEmpty())
        return;
    // The format follows the filter picked in the dialog, and the path is then fitted to that
    // format.
    const ExportFormat format = exportFormatOfFilter(filter);
    const QString path = exportFileName(chosen, format);
    // A QSqlDatabase connection may be used only in the thread that made it, so the worker gets
    // the folder and not db().
    const QString folder = QFileInfo(db().databaseName()).absolutePath();
    const qint64 rows = panel(kind).rows->rowCount();

    // The file is written beside the UI, from a connection of its own; the rename at the end
    // happens here, so a cancel pressed at any time leaves no file.
    m_export.cancel = std::make_shared<std::atomic_bool>(false);
    m_export.done = std::make_shared<std::atomic<qint64>>(0);
    // Shared, because the worker fills the writer and the call queued at its end still has to
    // commit or cancel it.
    auto writer = std::shared_ptr<RecordWriter>(RecordWriter::create(format, path));
    QPointer<AccountsPage> self(this);
    // The worker holds references of its own: endExport() resets m_export, and neither the flag
    // nor the counter may vanish while the thread can still use them.
    const auto cancel = m_export.cancel;
    const auto done = m_export.done;
    QThread* thread = QThread::create([self, folder, kind, writer, cancel, done] {
        QString error;
        const bool finished = runRecordExport({folder, kind, writer.get(), cancel.get(), done.get()}, &error);
        // Posted to qApp and not to the page, which may be gone by then. Queued, it runs on the UI
        // thread, where `self` can be tested and the page touched without a race.
        QMetaObject::invokeMethod(
            qApp, [self, writer, finished, error] {
                if (!self)
                    return;
                // Starts as the run's own error; commit() gets the same variable to report a
                // failed finish.
                QString failure = error;
                const bool cancelled = self->m_export.cancel && self->m_export.cancel->load();
                bool written = false;
                if (cancelled)
                    writer->cancel();
                else if (finished)
                    written = writer->commit(&failure);
                // A cancel is passed on with an empty error, which is how endExport() knows to
                // show no failure message.
                self->endExport(written, cancelled ? QString() : failure);
            },
            Qt::QueuedConnection);
    });
    m_export.thread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    // The dialog counts in int while rows are 64 bits wide, so maximum and progress are both
    // capped.
    auto* progress = new QProgressDialog(QStringLiteral("正在导出数据，请稍候..."), QStringLiteral("取消"), 0, int(qMin<qint64>(rows, INT_MAX)), this);
    progress->setObjectName(QStringLiteral("exportProgress"));
    progress->setWindowTitle(QStringLiteral("导出"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    // Left to itself the dialog would close or reset on reaching its maximum, while the file still
    // has to be committed. endExport() removes it instead.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, &AccountsPage::cancelExport);
    // The UI polls the counter ten times a second, so the worker need not touch a widget. The
    // timer is a child of the dialog and ends with it.
    auto* ticker = new QTimer(progress);
    connect(ticker, &QTimer::timeout, progress, [progress, done] { progress->setValue(int(qMin<qint64>(done->load(), progress->maximum()))); });
    ticker->start(100);
    m_export.progress = progress;
    panel(kind).exportButton->setEnabled(false);
    // Started last, when the flag, the counter, the dialog and the connections are in place.
    thread->start();
}

// Only raises the flag. The dialog and m_export are cleared in endExport(), once the run has
// reported back.
void AccountsPage::cancelExport()
{
    if (m_export.cancel)
        m_export.cancel->store(true);
}

void AccountsPage::endExport(bool written, const QString& error)
{
    // Worked out before m_export is reset below, since that drops the flag.
    const bool cancelled = m_export.cancel && m_export.cancel->load() && error.isEmpty() && !written;
    if (m_export.progress)
        m_export.progress->deleteLater();
    m_export = {};
    expense.exportButton->setEnabled(true);
    recharge.exportButton->setEnabled(true);
    if (written)
        showDialog(QStringLiteral("导出成功"), Infor);
    else if (!cancelled)
        showDialog(QStringLiteral("导出失败：") + error, Error);
    // Sent after the state is cleared and the buttons are enabled, so a receiver finds the page
    // ready for another export.
    emit exportFinished(written);
}

// The line under the report's title, taken from the controls as they stand, such as "消费类别：短信
// 日期范围：2024-03-01 至 2024-03-15". Without a date range it is the filter alone.
QString AccountsPage::conditionText(RecordKind kind) const
{
    const RecordPanel& p = kind == RecordKind::Expense ? expense : recharge;
    const QString filter = (kind == RecordKind::Expense ? QStringLiteral("消费类别：") : QStringLiteral("充值方式："))
        + p.filterCombo->currentText();
    if (!p.rangeCheck->isChecked())
        return filter;
    return filter
        + QStringLiteral("  日期范围：%1 至 %2")
              .arg(p.beginDate->date().toString(QStringLiteral("yyyy-MM-dd")),
                  p.endDate->date().toString(QStringLiteral("yyyy-MM-dd")));
}

// Draws the report on any printer: the preview's, a real one or a PDF file. It returns false for
// an empty list, a failed read or a printer that cannot start; of these, the failed read alone
// shows a message here.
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
    // Makes the layout measure in the printer's resolution. It has to match the page size set
    // below in the printer's pixels, or texts and page breaks would come out at the wrong scale.
    document.documentLayout()->setPaintDevice(printer);
    QString html = reportHtml(view, session().companyName, conditionText(kind),
        QStringLiteral("打印日期：") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    if (kind == RecordKind::Expense && !spendingChart->chart()->series().isEmpty()) {
        // A chart of its own at the report's size: the one on screen keeps its place.
        QChartView printed(new QChart);
        printed.setRenderHint(QPainter::Antialiasing);
        fillChart(printed.chart());
        printed.resize(720, 360);
        // Registered before setHtml() under the name that the img tag uses. The picture comes from
        // memory; there is no file of that name.
        document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart.png")), printed.grab().toImage());
        html.replace(QStringLiteral("</body>"), QStringLiteral("<p align=\"center\"><img src=\"chart.png\"></p></body>"));
    }
    document.setHtml(html);
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    const QRectF area = printer->pageLayout().paintRectPixels(printer->resolution());
    // Two text lines are kept free at the foot of each page and taken off the height the document
    // may use. With a font 200 high and an area of 14000, 13600 remain for the text.
    const qreal footer = painter.fontMetrics().height() * 2.0;
    const QSizeF pageSize(area.width(), area.height() - footer);
    document.setPageSize(pageSize);
    const int pages = document.pageCount();
    for (int i = 0; i < pages; ++i) {
        // begin() has opened the first page already; a newPage() before it would put out a blank
        // sheet.
        if (i > 0)
            printer->newPage();
        painter.save();
        // The document is one tall strip, and each page shows a slice of it. At a height of 13600
        // the third page moves the strip up by 27200 and draws just the part from there on.
        painter.translate(0, -i * pageSize.height());
        document.drawContents(&painter, QRectF(QPointF(0, i * pageSize.height()), pageSize));
        // Undoes the shift, so that the footer is placed in page coordinates, below the slice.
        painter.restore();
        painter.drawText(QRectF(0, pageSize.height(), pageSize.width(), footer), Qt::AlignCenter,
            QStringLiteral("第 %1 页，共 %2 页").arg(i + 1).arg(pages));
    }
    painter.end();
    return true;
}

std::unique_ptr<QPrintPreviewDialog> AccountsPage::makePreview(RecordKind kind, QPrinter* printer)
{
    auto preview = std::make_unique<QPrintPreviewDialog>(printer, this);
    preview->setObjectName(QStringLiteral("reportPreview"));
    preview->setWindowTitle(AccountRecords::head(kind).title + QStringLiteral(" - 预览"));
    // The preview asks for its pages again whenever its settings change, and each time the report
    // is read and laid out anew for the printer it passes.
    connect(preview.get(), &QPrintPreviewDialog::paintRequested, this, [this, kind](QPrinter* target) { renderReport(kind, target); });
    // Most of the screen, whole page widths: the dialog's own size shows pages as specks.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Nine tenths of the screen, at most 1100 wide: 1920 by 1040 gives 1100 by 936.
    preview->resize(qMin(available.width() * 9 / 10, 1100), available.height() * 9 / 10);
    // The dialog offers no access to its inner preview widget, so it is looked up among the
    // children; if it is not found, the default zoom stays.
    if (auto* pages = preview->findChild<QPrintPreviewWidget*>()) {
        pages->setZoomMode(QPrintPreviewWidget::FitToWidth);
        pages->setViewMode(QPrintPreviewWidget::SinglePageView);
    }
    return preview;
}

void AccountsPage::previewRecords(RecordKind kind)
{
    if (panel(kind).rows->rowCount() == 0)
        return;
    // Declared before the dialog, which keeps a pointer to it, and therefore destroyed after it.
    QPrinter printer(QPrinter::HighResolution);
    const std::unique_ptr<QPrintPreviewDialog> preview = makePreview(kind, &printer);
    preview->exec();
}

void AccountsPage::printRecords(RecordKind kind)
{
    if (panel(kind).rows->rowCount() == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    // The dialog writes the user's choices into `printer`, so the report is laid out for the paper
    // and resolution picked there.
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        renderReport(kind, &printer);
}

void AccountsPage::saveRecordsPdf(RecordKind kind)
{
    if (panel(kind).rows->rowCount() == 0)
        return;
    QString filter = QStringLiteral("PDF (*.pdf)");
    QString chosen = chooseSaveFile(suggestedFileName(kind) + QStringLiteral(".pdf"), {filter}, &filter);
    if (chosen.isEmpty())
        return;
    // "a.PDF" is kept as typed, "a" becomes "a.pdf".
    if (!chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        chosen += QStringLiteral(".pdf");
    QPrinter printer(QPrinter::HighResolution);
    // Qt writes the file itself in this format, so no installed printer is needed.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(chosen);
    // After a failed read this message follows the one that renderReport() has shown; in the other
    // cases it is the sole notice.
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
