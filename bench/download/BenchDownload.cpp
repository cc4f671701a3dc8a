// 100,000 COMPANY_DATA rows downloaded through the real path (GBK reply pages as the service
// sends them, decoding, parsing, statement building, SQLite, one transaction per page) against
// inserting the same rows straight into SQLite, one transaction per page, in the same run.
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
#include <cstdio>
#include <pugixml.hpp>

namespace {
constexpr int kRows = 100000;
constexpr int kPageRows = 500; // the reference service's page

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The columns the service sends for a client, in its order.
QStringList sentColumns()
{
    QStringList columns {QStringLiteral("HEAD_SEQ_NO"), QStringLiteral("DATA_SOURCE")};
    for (const QString& column : companyDataUploadColumns()) {
        if (column != u"CREATE_TIME" && column != u"LAST_UPDATE_TIME" && column != u"IS_UPLOAD")
            columns.append(column);
    }
    columns << QStringLiteral("CREATE_TIME") << QStringLiteral("LAST_UPDATE_TIME") << QStringLiteral("IS_UPLOAD");
    return columns;
}

QString valueOf(const QString& column, int row)
{
    if (column == u"HEAD_SEQ_NO")
        return QString::number(100000 + row);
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
    if (column == u"CREATE_TIME" || column == u"LAST_UPDATE_TIME")
        return QStringLiteral("2026-12-%1 08:%2:%3").arg(1 + row / 10000, 2, 10, QChar(u'0')).arg(row / 100 % 60, 2, 10, QChar(u'0')).arg(row % 60, 2, 10, QChar(u'0'));
    return {}; // the service sends empty elements for empty fields
}

QString copyTemplate(const QTemporaryDir& dir, const QString& folder)
{
    const QString path = dir.path() + u'/' + folder;
    QDir().mkpath(path);
    QFile::copy(QStringLiteral(QM_TEMPLATE_DB), path + QStringLiteral("/Quillmarch.db"));
    QFile::setPermissions(path + QStringLiteral("/Quillmarch.db"), QFile::ReadOwner | QFile::WriteOwner);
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
        detail.append_child("LEAVE_COUNT").text().set(std::to_string(std::max(0, kRows - first - kPageRows)).c_str());
        QList<QVariantList> plain;
        for (int row = first; row < first + kPageRows; ++row) {
            pugi::xml_node record = body.append_child("COMPANY_DATA_UPLOAD");
            QVariantList values;
            for (const QString& column : columns) {
                const QString value = valueOf(column, row);
                record.append_child(column.toUtf8().constData()).text().set(value.toUtf8().constData());
                values.append(value);
            }
            plain.append(values);
        }
        StringWriter writer;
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

    // The real path.
    DbConnection pathConnection(QStringLiteral("bench-path"));
    if (!DatabaseOpener(pathConnection.db()).open(copyTemplate(dir, QStringLiteral("path"))).isEmpty())
        return 1;
    setMainConnection(pathConnection.db());
    QElapsedTimer timer;
    timer.start();
    int inserted = 0;
    for (const QByteArray& page : pages) {
        QString text;
        if (!fromGbk(page, text))
            return 1;
        XmlMessage xml;
        xml.parse(text);
        const QString error = storeDownloadPage(QStringLiteral("COMPANY_DATA"), pathConnection.db(), xml, &inserted);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    const qint64 pathMs = std::max<qint64>(1, timer.elapsed());

    // The same rows straight into SQLite.
    DbConnection plainConnection(QStringLiteral("bench-plain"));
    if (!DatabaseOpener(plainConnection.db()).open(copyTemplate(dir, QStringLiteral("plain"))).isEmpty())
        return 1;
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks.append(QStringLiteral("?"));
    timer.restart();
    {
        QSqlQuery insert(plainConnection.db());
        insert.prepare(QStringLiteral("INSERT INTO COMPANY_DATA (%1) VALUES (%2)").arg(columns.join(u", "), marks.join(u", ")));
        for (const QList<QVariantList>& page : plainPages) {
            beginWrite(plainConnection.db());
            for (const QVariantList& values : page) {
                for (qsizetype i = 0; i < values.size(); ++i)
                    insert.bindValue(int(i), values[i]);
                if (!insert.exec())
                    return 1;
            }
            commitWrite(plainConnection.db());
        }
    }
    const qint64 plainMs = std::max<qint64>(1, timer.elapsed());

    const double pathRate = kRows * 1000.0 / double(pathMs);
    const double plainRate = kRows * 1000.0 / double(plainMs);
    QTextStream out(stdout);
    out << "download of " << kRows << " COMPANY_DATA rows in " << pages.size() << " pages of " << kPageRows << " ("
        << wireBytes / 1024 / 1024 << " MiB GBK)\n";
    out << "  real path (GBK decode, parse, statements, SQLite): " << pathMs << " ms, " << qRound64(pathRate)
        << " rows/s (" << inserted << " rows stored)\n";
    out << "  plain SQLite inserts of the same rows:            " << plainMs << " ms, " << qRound64(plainRate)
        << " rows/s\n";
    out << "  ratio plain/real: " << QString::number(plainRate / pathRate, 'f', 2) << "\n";
    return inserted == kRows ? 0 : 1;
}
