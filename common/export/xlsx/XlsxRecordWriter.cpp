// QuillmarchXlsx.so: the .xlsx writer of the record exports, in a library of its own so that
// libxlsxwriter (and the libcrypto it needs) loads at the first xlsx export, not with the pages.
#include "RecordExport.h"

#include <QFile>
#include <xlsxwriter.h>

#include <cmath>

namespace {
// libxlsxwriter in its constant-memory mode: each row goes to the sheet's file as it comes, and
// texts are written in place instead of into a shared table held to the end.
class XlsxWriter : public RecordWriter {
public:
    explicit XlsxWriter(const QString& path)
        : RecordWriter(path)
    {
    }
    ~XlsxWriter() override { cancel(); }

    bool begin(const RecordView& head, QString* error) override
    {
        m_kinds = head.kinds;
        const QByteArray file = QFile::encodeName(m_partial);
        lxw_workbook_options options {};
        options.constant_memory = LXW_TRUE;
        m_workbook = workbook_new_opt(file.constData(), &options);
        if (!m_workbook) {
            *error = QStringLiteral("无法创建文件");
            return false;
        }
        m_sheet = workbook_add_worksheet(m_workbook, head.title.toUtf8().constData());
        m_bold = workbook_add_format(m_workbook);
        format_set_bold(m_bold);
        for (int bold = 0; bold < 2; ++bold) {
            m_money[bold] = workbook_add_format(m_workbook);
            format_set_num_format(m_money[bold], "0.00##");
            m_count[bold] = workbook_add_format(m_workbook);
            format_set_num_format(m_count[bold], "0");
            if (bold) {
                format_set_bold(m_money[bold]);
                format_set_bold(m_count[bold]);
            }
        }
        for (int c = 0; c < head.headers.size(); ++c) {
            const ColumnKind kind = head.kinds.value(c, ColumnKind::Text);
            const double width = kind == ColumnKind::Count ? 8 : kind == ColumnKind::Money ? 12 : c == 0 ? 12 : 20;
            worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), width, nullptr);
        }
        for (int c = 0; c < head.headers.size(); ++c)
            worksheet_write_string(m_sheet, 0, lxw_col_t(c), head.headers[c].toUtf8().constData(), m_bold);
        return true;
    }

    void addLine(const RecordLine& line) override { write(line, false); }

    bool finish(const RecordLine& totals, QString* error) override
    {
        if (!totals.cells.isEmpty())
            write(totals, true);
        const lxw_error result = workbook_close(m_workbook);
        m_workbook = nullptr;
        if (result != LXW_NO_ERROR) {
            QFile::remove(m_partial);
            *error = QString::fromUtf8(lxw_strerror(result));
            return false;
        }
        return true;
    }

    void cancel() override
    {
        if (!m_workbook)
            return;
        // Closing is the only way to free the workbook; what it wrote goes.
        workbook_close(m_workbook);
        m_workbook = nullptr;
        QFile::remove(m_partial);
    }

private:
    void write(const RecordLine& line, bool bold)
    {
        const lxw_row_t row = m_row++;
        for (int c = 0; c < line.cells.size(); ++c) {
            const ColumnKind kind = m_kinds.value(c, ColumnKind::Text);
            const double number = line.numbers.value(c, std::nan(""));
            if (kind != ColumnKind::Text && !std::isnan(number))
                worksheet_write_number(m_sheet, row, lxw_col_t(c), number, kind == ColumnKind::Money ? m_money[bold] : m_count[bold]);
            else if (!line.cells[c].isEmpty())
                worksheet_write_string(m_sheet, row, lxw_col_t(c), line.cells[c].toUtf8().constData(), bold ? m_bold : nullptr);
        }
    }

    QList<ColumnKind> m_kinds;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_bold = nullptr;
    lxw_format* m_money[2] = {};
    lxw_format* m_count[2] = {};
    lxw_row_t m_row = 1;
};
} // namespace

extern "C" Q_DECL_EXPORT RecordWriter* QuillmarchXlsxWriter(const QString& path)
{
    return new XlsxWriter(path);
}
