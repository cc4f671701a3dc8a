// 100,000 COMPANY_DATA rows downloaded through the real path (GBK reply pages as the service
// sends them, decoding, parsing, statement building, SQLite, one transaction per page) against
// inserting the same rows straight into SQLite, one transaction per page, in the same run: bound
// through QSqlQuery, and prepared sqlite3_bind_* inserts (the native baseline).
// BenchDownload [runs]: prints each run and min/median/max of the ratios (real rows/s over
// baseline rows/s).
#include "NativeInserts.h"
#include "TemplateFolder.h"

#include "db/LocalDatabase.h"
#include "protocol/GbkCodec.h"
#include "protocol/XmlMessage.h"
#include "sync/Download.h"
#include "sync/SyncTables.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <pugixml.hpp>

namespace {
// Generates 100,000 rows once, then times how fast three routes store them in SQLite. main builds
// each page twice from valueOf, as GBK bytes for the download path and as variants for the
// inserts, and copies the variants into the native row list. Each run opens fresh copies of the
// template database and times the path, the QSqlQuery inserts and the native inserts one after the
// other. The row count is equal on all sides, so a quotient of times serves as a ratio of speeds.
constexpr int kRows = 100000;
// Must divide kRows evenly, because the page loop fills every page to this size without a clamp:
// 100000 / 500 gives 200 full pages. With an uneven pair the last page would run past kRows and
// the stored-row check would end the program.
constexpr int kPageRows = 500; // the reference service's page

// pugixml may hand over its output in several pieces, so each call has to append rather than
// replace.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The columns the service sends for a client, in its order.
QStringList sentColumns()
{
    QStringList columns {QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("DATA_SOURCE")};
    // Three columns are held back here and appended after the loop, which puts them last whatever
    // their place in companyDataUploadColumns.
    for (const QString& column : companyDataUploadColumns()) {
        if (column != u"CREATE_TIME" && column != u"LAST_UPDATE_TIME" && column != u"IS_UPLOAD")
            columns.append(column);
    }
    columns << QStringLiteral("CREATE_TIME") << QStringLiteral("LAST_UPDATE_TIME") << QStringLiteral("IS_UPLOAD");
    return columns;
}

// Depends on nothing but the column and the row number, so the XML pages and the plain inserts
// carry equal data and every start of the program measures the same rows.
QString valueOf(const QString& column, int row)
{
    // Gives 100000 to 199999, a different number for each row.
    if (column == u"HEAD_SEQ_NO")
        return QString::number(100000 + row);
    // The single quotes would end an SQL string literal if a statement were built from this text
    // without escaping them.
    if (column == u"COMPANY_NAME")
        return QStringLiteral("青岛'海韵'食品有限公司第%1分公司").arg(row);
    if (column == u"DATA_SOURCE" || column == u"DATA_FROM" || column == u"IS_VALID" || column == u"IS_UPLOAD")
        return QStringLiteral("1");
    if (column == u"PHONE" || column == u"FAX")
        return QStringLiteral("0532-%1").arg(80000000 + row);
    if (column == u"EMAIL")
        return QStringLiteral("sales%1@example.cn").arg(row);
    if (column == u"STATE")
        return QStringLiteral("山东");
    if (column == u"CITY")
        return QStringLiteral("青岛市");
    if (column == u"REGISTER_ADDRESS")
        return QStringLiteral("山东省青岛市市南区香港中路%1号").arg(row % 300);
    if (column == u"LINKMAN")
        return QStringLiteral("张丽");
    if (column == u"MOBILE")
        return QString::number(13800000000LL + row);
    if (column == u"DEAL_BRAND")
        return QStringLiteral("海产品、冷冻食品、调味品 \"出口\"");
    // Both time columns of a row get the same value, padded to two digits. Row 12345 gives day 02
    // (1 + 12345 / 10000), minute 03 (123 % 60) and second 45 (12345 % 60). Values repeat between
    // rows, so they can't serve as keys.
    if (column == u"CREATE_TIME" || column == u"LAST_UPDATE_TIME")
        return QStringLiteral("2026-12-%1 08:%2:%3").arg(1 + row / 10000, 2, 10, QChar(u'0')).arg(row / 100 % 60, 2, 10, QChar(u'0')).arg(row % 60, 2, 10, QChar(u'0'));
    return {}; // the service sends empty elements for empty fields
}

// Returns the folder, not the database file in it. Callers put the run number into the folder
// name, so no run finds rows left by an earlier one.
QString copyTemplate(const QTemporaryDir& dir, const QString& folder)
{
    const QString path = dir.path() + u'/' + folder;
    bench::userFolderFromTemplate(path, QStringLiteral(QM_TEMPLATE_DB));
    return path;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("QUILLMARCH_HOME", dir.path().toUtf8());
    const QStringList columns = sentColumns();

    // The pages as they come off the wire, and the same values for the plain inserts.
    QList<QByteArray> pages;
    QList<QList<QVariantList>> plainPages;
    qint64 wireBytes = 0;
    for (int first = 0; first < kRows; first += kPageRows) {
        pugi::xml_document doc;
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "gb2312";
        pugi::xml_node root = doc.append_child("QUILLMARCH");
        root.append_child("HEADER").append_child("USER_ID").text().set("demo");
        pugi::xml_node body = root.append_child("BODY");
        pugi::xml_node detail = body.append_child("RESULT_DETAIL");
        detail.append_child("RESULT_FLAG").text().set("SUCCESS");
        // Rows still to come after this page: 99500 on the first page, 0 on the last.
        detail.append_child("LEAVE_COUNT").text().set(std::to_string(std::max(0, kRows - first - kPageRows)).c_str());
        QList<QVariantList> plain;
        for (int row = first; row < first + kPageRows; ++row) {
            pugi::xml_node record = body.append_child("COMPANY_DATA_UPLOAD");
            QVariantList values;
            // One value feeds both forms, and values grows in the order of columns. The
            // placeholders of plainSql follow that same order, so position i means the same column
            // everywhere.
            for (const QString& column : columns) {
                const QString value = valueOf(column, row);
                // pugixml copies the name and the text into the document, so the temporary UTF-8
                // arrays may die at the end of the statement.
                record.append_child(column.toUtf8().constData()).text().set(value.toUtf8().constData());
                values.append(value);
            }
            plain.append(values);
        }
        StringWriter writer;
        // Saved as UTF-8 because QString::fromStdString below reads its input as UTF-8; the change
        // to GBK comes after that.
        doc.save(writer, "  ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
        QByteArray gbk;
        if (!toGbk(QString::fromStdString(R"(<?xml version="1.0" encoding="gb2312"?>)" "\n" + writer.text), gbk)) {
            std::fprintf(stderr, "cannot encode a page\n");
            return 1;
        }
        wireBytes += gbk.size();
        pages.append(gbk);
        plainPages.append(plain);
    }

    // One question mark per column, so that the values can be bound by position.
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks.append(QStringLiteral("?"));
    const QString plainSql
        = QStringLiteral("INSERT INTO COMPANY_DATA (%1) VALUES (%2)").arg(columns.join(u", "), marks.join(u", "));

    // Converted once, ahead of the runs, so turning variants into native values is not part of any
    // measured time.
    bench::NativeInsert native;
    native.sql = plainSql.toStdString();
    for (const QList<QVariantList>& page : std::as_const(plainPages)) {
        for (const QVariantList& values : page) {
            std::vector<bench::NativeValue> row;
            for (const QVariant& value : values)
                row.push_back(bench::NativeValue::of(value));
            native.rows.push_back(std::move(row));
        }
    }
    QList<double> nativeMsList;
    QList<double> nativeRatios;

    // Each run stores every page both ways into fresh copies of the template, in turn.
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    QList<double> pathMsList;
    QList<double> plainMsList;
    QList<double> ratios;
    // Restarted at 0 in each run and handed to every page's store call, then compared with kRows.
    // The three phase sums below are not restarted and cover all runs.
    int inserted = 0;
    qint64 decodeNs = 0;
    qint64 parseNs = 0;
    qint64 storeNs = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        double pathMs = 0;
        {
            // The block ends this connection before the next run opens one under the same name.
            DbConnection pathConnection(QStringLiteral("bench-path"));
            // An empty string from open means success. Copying the template and opening the
            // database happen before the timer starts, so neither counts.
            if (!DatabaseOpener(pathConnection.db()).open(copyTemplate(dir, QStringLiteral("path%1").arg(run))).isEmpty())
                return 1;
            setMainConnection(pathConnection.db());
            inserted = 0;
            timer.start();
            for (const QByteArray& page : pages) {
                QElapsedTimer phase;
                // Restarted after each stage, so decoding, parsing and storing are summed
                // separately, while the outer timer covers the whole loop.
                phase.start();
                // As the program takes a reply: GBK to UTF-8, parsed where it lies.
                QByteArray text;
                if (!gbkToUtf8(page, text))
                    return 1;
                decodeNs += phase.nsecsElapsed();
                phase.restart();
                XmlMessage xml;
                xml.parseUtf8(std::move(text));
                parseNs += phase.nsecsElapsed();
                phase.restart();
                const QString error = storeDownloadPage(QStringLiteral("COMPANY_DATA"), pathConnection.db(), xml, &inserted);
                if (!error.isEmpty()) {
                    std::fprintf(stderr, "%s\n", qPrintable(error));
                    return 1;
                }
                storeNs += phase.nsecsElapsed();
            }
            // Whole microseconds, at least 1, turned into milliseconds: 2345678 ns becomes 2345
            // and then 2.345. The lower bound keeps the ratios from dividing by zero.
            pathMs = double(std::max<qint64>(1, timer.nsecsElapsed() / 1000)) / 1000.0;
            // Replaces the main connection with an empty handle while pathConnection still exists,
            // so no handle to it stays behind once the block ends.
            setMainConnection(QSqlDatabase());
        }
        double plainMs = 0;
        {
            DbConnection plainConnection(QStringLiteral("bench-plain"));
            if (!DatabaseOpener(plainConnection.db()).open(copyTemplate(dir, QStringLiteral("plain%1").arg(run))).isEmpty())
                return 1;
            timer.restart();
            // Declared after the connection and therefore destroyed before it. Preparing the
            // statement falls inside the measured time.
            QSqlQuery insert(plainConnection.db());
            insert.prepare(plainSql);
            for (const QList<QVariantList>& page : plainPages) {
                // Groups the 500 inserts of a page into one transaction, like the path it is
                // compared with. Without it SQLite would commit every row by itself.
                beginWrite(plainConnection.db());
                for (const QVariantList& values : page) {
                    for (qsizetype i = 0; i < values.size(); ++i)
                        insert.bindValue(int(i), values[i]);
                    if (!insert.exec())
                        return 1;
                }
                commitWrite(plainConnection.db());
            }
            plainMs = double(std::max<qint64>(1, timer.nsecsElapsed() / 1000)) / 1000.0;
        }
        // Takes the database file rather than the folder, and the page size to set the
        // transactions. A negative result means failure and ends the program.
        const double nativeMs = bench::nativeInserts(
            copyTemplate(dir, QStringLiteral("native%1").arg(run)) + QStringLiteral("/Quillmarch.db"), {native}, kPageRows);
        if (nativeMs < 0)
            return 1;
        nativeMsList.append(nativeMs);
        // Native time over path time: 800 ms against 1000 ms gives 0.80, meaning the path stores
        // 0.8 rows for each native one.
        nativeRatios.append(nativeMs / pathMs);
        // A path that dropped rows without reporting an error would look fast, so a wrong count
        // ends the program before the run's times are listed.
        if (inserted != kRows) {
            std::fprintf(stderr, "stored %d rows of %d\n", inserted, kRows);
            return 1;
        }
        pathMsList.append(pathMs);
        plainMsList.append(plainMs);
        ratios.append(plainMs / pathMs); // rows per second of the real path over those of plain inserts
        std::printf("run %d: real path %.0f ms, plain inserts %.0f ms, ratio %.2f; native inserts %.0f ms, ratio %.2f\n",
            run + 1, pathMs, plainMs, ratios.last(), nativeMs, nativeRatios.last());
        std::fflush(stdout);
    }

    // Sorts its own copy, so the lists keep their run order. It needs at least one value, which
    // the minimum of one run ensures. For an even count the median is the upper middle value: with
    // 4 runs, the third smallest.
    auto summary = [](QList<double> values, int decimals) {
        std::sort(values.begin(), values.end());
        return QStringLiteral("min %1 / median %2 / max %3")
            .arg(values.first(), 0, 'f', decimals)
            .arg(values[values.size() / 2], 0, 'f', decimals)
            .arg(values.last(), 0, 'f', decimals);
    };
    QTextStream out(stdout);
    out << "download of " << kRows << " COMPANY_DATA rows in " << pages.size() << " pages of " << kPageRows << " ("
        << wireBytes / 1024 / 1024 << " MiB GBK), " << runs << " runs\n";
    out << "  real path (GBK decode, parse, statements, SQLite) ms: " << summary(pathMsList, 0) << "\n";
    out << "  plain SQLite inserts of the same rows ms:           " << summary(plainMsList, 0) << "\n";
    // Totals over all runs, unlike the per-run figures above, so divide by the number of runs
    // before comparing them.
    out << "  real path phases, all runs: GBK decode " << decodeNs / 1000000 << " ms, parse " << parseNs / 1000000
        << " ms, store " << storeNs / 1000000 << " ms\n";
    out << "  ratio real/plain rows per second:                   " << summary(ratios, 2) << "\n";
    out << "  native sqlite3_bind_* inserts of the same rows ms:  " << summary(nativeMsList, 0) << "\n";
    // The goal is only printed; missing it does not change the exit code.
    out << "  ratio real/native rows per second (goal >= 0.8):    " << summary(nativeRatios, 2) << "\n";
    return 0;
}
