/*
 * Lets a person pick a sheet file, map its columns to client fields and import the rows into one
 * group. loadFile fills m_sheet, showPreview builds the grid whose first row holds the mapping
 * combos, and startImport turns grid, header box and group into an ImportPlan. Reading and
 * importing run on a worker thread inside a nested event loop, so setRunning locks the controls
 * against a second start meanwhile. m_stop is the flag shared with the import thread. Rows whose
 * names already exist are merged afterwards on the UI thread, before the summary is written.
 */
#include "ClientImportDialog.h"
#include "ClientCompareDialog.h"
#include "FoundCompanies.h"
#include "Groups.h"

#include "db/LocalDatabase.h"
#include "ui/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QUuid>
#include <QVBoxLayout>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
// Sets the object name and hands the same pointer back, so a widget can be created, named and
// assigned in one expression. The name is read as Latin-1.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Runs `work` on a thread of its own while the UI thread keeps serving events. The thread runs
// at a lower scheduling priority, so that on a busy computer the window still answers at once.
void runOffUiThread(const std::function<void()>& work)
{
    // Capturing `work` by reference is sound only because this function does not return before the
    // thread has ended; the callers' lambdas rely on the same thing for their own locals.
    QThread* thread = QThread::create([&work] {
#ifdef Q_OS_LINUX
        // On Linux the nice value belongs to the single thread, so passing the thread ID lowers
        // this worker alone and leaves the UI thread at its normal priority.
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
#endif
        work();
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The finished signal comes from the worker, so quit reaches the loop as a queued event. A
    // thread that ends just before exec() therefore still ends the loop, and one already finished
    // needs no loop at all. wait() then makes sure the thread is really over before it is deleted.
    if (!thread->isFinished())
        loop.exec();
    thread->wait();
    delete thread;
}
} // namespace

// Builds the form, fills the group list and connects the controls. Start stays disabled until a
// preview with at least one column exists. If the groups can't be read, the dialog still opens
// with an empty list, and startImport then refuses to run for want of a group.
ClientImportDialog::ClientImportDialog(const QSqlDatabase& db, const QString& dbFolder, QWidget* parent)
    : QDialog(parent)
    , m_db(db)
    , m_dbFolder(dbFolder)
    , m_compare(new ClientCompareDialog(this))
{
    setObjectName(QStringLiteral("ClientImportDialog"));
    setWindowTitle(QStringLiteral("导入客户"));
    resize(820, 600);
    auto* column = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    fileEdit = named(new QLineEdit(this), "fileEdit");
    fileEdit->setReadOnly(true);
    browseButton = named(new QPushButton(QStringLiteral("选择文件..."), this), "browseButton");
    fileRow->addWidget(new QLabel(QStringLiteral("文件："), this));
    fileRow->addWidget(fileEdit, 1);
    fileRow->addWidget(browseButton);
    column->addLayout(fileRow);
    fileInfoLabel = named(new QLabel(QStringLiteral("支持 CSV（UTF-8 或 GBK）和 Excel (.xlsx) 文件"), this), "fileInfoLabel");
    column->addWidget(fileInfoLabel);
    headerCheck = named(new QCheckBox(QStringLiteral("第一行是标题"), this), "headerCheck");
    column->addWidget(headerCheck);
    previewGrid = named(new QTableWidget(this), "previewGrid");
    previewGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column->addWidget(previewGrid, 1);
    auto* form = new QFormLayout;
    groupCombo = named(new QComboBox(this), "groupCombo");
    form->addRow(QStringLiteral("导入到客户群："), groupCombo);
    column->addLayout(form);
    progressBar = named(new QProgressBar(this), "progressBar");
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    column->addWidget(progressBar);
    summaryText = named(new QPlainTextEdit(this), "summaryText");
    summaryText->setReadOnly(true);
    summaryText->setMaximumHeight(110);
    column->addWidget(summaryText);
    auto* buttons = new QHBoxLayout;
    startButton = named(new QPushButton(QStringLiteral("开始导入"), this), "startButton");
    stopButton = named(new QPushButton(QStringLiteral("停止"), this), "stopButton");
    closeButton = named(new QPushButton(QStringLiteral("关闭"), this), "closeButton");
    buttons->addStretch(1);
    buttons->addWidget(startButton);
    buttons->addWidget(stopButton);
    buttons->addWidget(closeButton);
    column->addLayout(buttons);
    startButton->setEnabled(false);
    stopButton->setEnabled(false);

    try {
        QSqlQuery query;
        // The name is what the person sees; the ID goes along as item data and becomes
        // plan.groupId.
        openSql(query, m_db,
            QStringLiteral("SELECT ID, NAME FROM CLIENT_BUSINESS_GROUP WHERE TYPE = '1' AND IS_DELETE = '0' ORDER BY NAME"));
        while (query.next())
            groupCombo->addItem(query.value(1).toString(), query.value(0));
    } catch (const DbError& e) {
        showDialog(e.message(), Error);
    }
    connect(browseButton, &QPushButton::clicked, this, &ClientImportDialog::browse);
    connect(startButton, &QPushButton::clicked, this, &ClientImportDialog::startImport);
    connect(stopButton, &QPushButton::clicked, this, &ClientImportDialog::stopImport);
    connect(closeButton, &QPushButton::clicked, this, &ClientImportDialog::reject);
    connect(headerCheck, &QCheckBox::toggled, this, [this] { showPreview(); });
}

// Nothing is deleted by hand: the widgets and m_compare are children of this dialog, and Qt
// deletes them with it.
ClientImportDialog::~ClientImportDialog() = default;

// The combos sit in grid row 0, above the file's rows. A column outside the grid gives null, which
// startImport turns into -1, "not imported".
QComboBox* ClientImportDialog::mappingCombo(int column) const
{
    return qobject_cast<QComboBox*>(previewGrid->cellWidget(0, column));
}

void ClientImportDialog::browse()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择要导入的文件"), QString(),
        QStringLiteral("客户文件 (*.csv *.txt *.xlsx);;所有文件 (*)"));
    if (!path.isEmpty())
        loadFile(path);
}

// Reads into a local sheet and replaces m_sheet only when there are rows, so after a failed or
// empty read the previous file, its preview and its path stay usable. Only the info label then
// speaks of the new attempt.
bool ClientImportDialog::loadFile(const QString& path)
{
    SheetRows sheet;
    QString error;
    bool read = false;
    setRunning(true);
    fileInfoLabel->setText(QStringLiteral("正在读取文件，请稍候..."));
    runOffUiThread([&] { read = readSheetFile(path, sheet, &error); });
    setRunning(false);
    if (!read) {
        fileInfoLabel->setText(error);
        showDialog(error, Error);
        return false;
    }
    if (sheet.rows.isEmpty()) {
        fileInfoLabel->setText(QStringLiteral("文件中没有数据"));
        showDialog(QStringLiteral("文件中没有数据"), Error);
        return false;
    }
    m_sheet = std::move(sheet);
    // The previous file's run says nothing about this one.
    m_summary = ImportSummary();
    m_merged = 0;
    summaryText->clear();
    progressBar->setValue(0);
    fileEdit->setText(path);
    fileInfoLabel->setText(QStringLiteral("%1 行，编码：%2").arg(m_sheet.rows.size()).arg(m_sheet.encoding));
    {
        // Without the blocker a changed check state would build the preview through toggled, and
        // the call below would build it again. That call is needed because toggled is silent when
        // the state stays the same.
        const QSignalBlocker block(headerCheck);
        headerCheck->setChecked(looksLikeHeader(m_sheet.rows.first()));
    }
    showPreview();
    return true;
}

// Rebuilds the whole grid from m_sheet and the header box. The combos are created anew each time,
// so toggling the header box drops mapping choices made by hand.
void ClientImportDialog::showPreview()
{
    int columns = 0;
    // One row more than is shown: with a header the preview covers rows 1 to 20 counted from zero,
    // and each of them must fit the column count. Columns that appear only further down the file
    // get no combo.
    for (const QStringList& row : std::as_const(m_sheet.rows).mid(0, kPreviewRows + 1))
        columns = qMax(columns, int(row.size()));
    const bool header = headerCheck->isChecked();
    const QList<QStringList> shown = m_sheet.rows.mid(header ? 1 : 0, kPreviewRows);
    QList<int> mapping = header && !m_sheet.rows.isEmpty() ? matchHeader(m_sheet.rows.first()) : QList<int>();
    if (!header && columns > 0 && mapping.isEmpty()) {
        // Without a header, the first column is taken as the company name.
        mapping.fill(-1, columns);
        // Field 0 is the company name, the one field startImport insists on.
        mapping[0] = 0;
    }
    previewGrid->clear();
    previewGrid->setColumnCount(columns);
    previewGrid->setRowCount(int(shown.size()) + 1);
    const QList<ImportField>& fields = importFields();
    for (int c = 0; c < columns; ++c) {
        auto* combo = new QComboBox(previewGrid);
        combo->setObjectName(QStringLiteral("mappingCombo%1").arg(c));
        combo->addItem(QStringLiteral("（不导入）"), -1);
        for (int f = 0; f < fields.size(); ++f)
            combo->addItem(fields[f].caption, f);
        // A mapping shorter than the grid yields -1 for the missing columns, which selects the
        // "not imported" entry.
        combo->setCurrentIndex(combo->findData(mapping.value(c, -1)));
        previewGrid->setCellWidget(0, c, combo);
    }
    QStringList labels{QStringLiteral("对应字段")};
    for (int r = 0; r < shown.size(); ++r) {
        // Labels give the row's number in the file: with a header the first row shown is 2,
        // otherwise 1, matching plan.firstLine in startImport.
        labels.append(QString::number(r + (header ? 2 : 1)));
        for (int c = 0; c < shown[r].size(); ++c)
            previewGrid->setItem(r + 1, c, new QTableWidgetItem(shown[r][c]));
    }
    previewGrid->setVerticalHeaderLabels(labels);
    // The file's own column titles above the choices, so that one can see what each column held.
    QStringList titles;
    for (int c = 0; c < columns; ++c) {
        const QString title = header ? m_sheet.rows.first().value(c).trimmed() : QString();
        titles.append(title.isEmpty() ? QStringLiteral("第 %1 列").arg(c + 1) : title);
    }
    previewGrid->setHorizontalHeaderLabels(titles);
    previewGrid->resizeColumnsToContents();
    startButton->setEnabled(columns > 0);
}

// Used for file reading as well as importing. Start comes back only if a sheet is loaded, so a
// failed first read leaves it disabled.
void ClientImportDialog::setRunning(bool running)
{
    m_running = running;
    browseButton->setEnabled(!running);
    headerCheck->setEnabled(!running);
    groupCombo->setEnabled(!running);
    previewGrid->setEnabled(!running);
    startButton->setEnabled(!running && !m_sheet.rows.isEmpty());
    stopButton->setEnabled(running);
    closeButton->setEnabled(!running);
}

// Checks the plan before anything is written: a company name column, a group, and no field mapped
// twice. Then it blocks in runOffUiThread while events go on, merges the duplicates and reports.
void ClientImportDialog::startImport()
{
    if (m_running || m_sheet.rows.isEmpty())
        return;
    ImportPlan plan;
    const bool header = headerCheck->isChecked();
    plan.rows = m_sheet.rows.mid(header ? 1 : 0);
    plan.firstLine = header ? 2 : 1;
    plan.groupId = groupCombo->currentData().toString();
    for (int c = 0; c < previewGrid->columnCount(); ++c)
        plan.mapping.append(mappingCombo(c) ? mappingCombo(c)->currentData().toInt() : -1);
    if (plan.mapping.indexOf(0) < 0) {
        showDialog(QStringLiteral("请指定哪一列是公司名称"), Error);
        return;
    }
    if (plan.groupId.isEmpty()) {
        showDialog(QStringLiteral("请选择要导入到的客户群"), Error);
        return;
    }
    // Counting starts at field 0, so any number of columns may share -1.
    for (int field = 0; field < importFields().size(); ++field) {
        if (plan.mapping.count(field) > 1) {
            showDialog(QStringLiteral("字段“%1”对应了多列，请只选一列").arg(importFields()[field].caption), Error);
            return;
        }
    }
    // A stop request may be left over from an earlier run or from an attempt to close during file
    // reading; it would otherwise apply to this run.
    m_stop = false;
    setRunning(true);
    progressBar->setValue(0);
    summaryText->setPlainText(QStringLiteral("正在导入..."));
    ImportSummary summary;
    const QString folder = m_dbFolder;
    runOffUiThread([&] {
        // The import thread writes on a connection of its own.
        DbConnection connection(QStringLiteral("ClientImport-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString error = DatabaseOpener(connection.db()).open(folder);
        if (!error.isEmpty()) {
            summary.error = error;
            return;
        }
        summary = importClients(connection.db(), plan, &m_stop, [this](int done, int total) {
            // Widened to 64 bits because done * 100 overflows an int above some 21 million rows.
            // 50 of 200 rows gives 25, and a total of zero counts as 100. The value is posted to
            // the UI thread, since widgets may not be touched from the worker.
            const int percent = total > 0 ? int(qint64(done) * 100 / total) : 100;
            QMetaObject::invokeMethod(progressBar, [this, percent] { progressBar->setValue(percent); }, Qt::QueuedConnection);
        });
        connection.db().close();
    });
    setRunning(false);
    m_summary = summary;
    m_merged = 0;
    DuplicateMerge merge;
    if (!summary.stopped && summary.error.isEmpty() && !summary.duplicates.isEmpty()) {
        // Names already in the book go to the comparison, as found companies do.
        summaryText->setPlainText(QStringLiteral("有 %1 行与客户库中的客户同名，请逐一整理...").arg(summary.duplicates.size()));
        QList<FieldValues> found;
        for (const ImportDuplicate& duplicate : std::as_const(summary.duplicates))
            found.append(duplicate.values);
        // Runs here and not in the worker, because the comparison is a dialog and m_db belongs to
        // the UI thread.
        merge = mergeImportedDuplicates(m_db, plan.groupId, found, m_compare);
        m_merged = merge.merged;
    }
    QString text;
    // A stop takes precedence over an error in the text. In the last branch, 5 duplicates with 3
    // merged are reported as 3 merged and 2 not merged.
    if (summary.stopped) {
        text = QStringLiteral("导入已停止，没有导入任何客户。");
    } else if (!summary.error.isEmpty()) {
        text = QStringLiteral("导入失败，没有导入任何客户：") + summary.error;
    } else {
        progressBar->setValue(100);
        text = QStringLiteral("导入完成：成功导入 %1 个客户，跳过 %2 行。").arg(summary.imported).arg(summary.skipped);
        if (!summary.duplicates.isEmpty()) {
            text += QStringLiteral("\n与已有客户同名 %1 行：合并 %2 行，未合并 %3 行")
                        .arg(summary.duplicates.size())
                        .arg(merge.merged)
                        .arg(summary.duplicates.size() - merge.merged);
            if (!merge.error.isEmpty())
                text += QStringLiteral("（%1）").arg(merge.error);
        }
        for (auto reason = summary.reasons.cbegin(); reason != summary.reasons.cend(); ++reason)
            text += QStringLiteral("\n%1：%2 行").arg(reason.key()).arg(reason.value());
        if (!summary.examples.isEmpty())
            text += u'\n' + summary.examples.join(u'\n');
    }
    summaryText->setPlainText(text);
    // The counts (and what became of the names already in the book); the reasons stay below.
    showDialog(text.section(u'\n', 0, summary.duplicates.isEmpty() ? 0 : 1), summary.error.isEmpty() ? Infor : Error);
}

// Only raises the flag handed to importClients. startImport goes on until that call returns, and
// the controls stay locked until then.
void ClientImportDialog::stopImport()
{
    m_stop = true;
}

// Escape and the window's close button arrive here even while the close button is disabled. During
// a run they count as a stop request, and the dialog must be closed again once the run has ended.
void ClientImportDialog::reject()
{
    // The dialog stays while an import runs: the person stops it first.
    if (m_running) {
        m_stop = true;
        return;
    }
    QDialog::reject();
}
