#pragma once
// A look into the service's own database from a test (read-only), the wait for its delivery
// queue to empty, and the delivered copies of a mail campaign as its outbox keeps them.
#include "ServiceProcess.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

// The service's rows for a query on its own database, columns joined by '|'.
inline QStringList serviceRows(const ServiceProcess& service, const QString& sql)
{
    QStringList rows;
    {
        QSqlDatabase db = addServiceDatabase(service.dataDir(), QStringLiteral("service-rows"));
        if (!ServiceProcess::usesPostgres())
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (!query.exec(sql))
                rows.append(query.lastError().text());
            while (query.next()) {
                QStringList columns;
                for (int c = 0; c < query.record().count(); ++c)
                    columns.append(query.value(c).toString());
                rows.append(columns.join(u'|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service-rows"));
    return rows;
}

// Waits until the service's delivery worker has no campaign left in its queue.
inline bool waitForDeliveries(const ServiceProcess& service, int timeoutMs = 60000)
{
    return waitUntil([&] {
        return serviceRows(service, QStringLiteral("SELECT COUNT(*) FROM SRV_CAMPAIGN WHERE DELIVERY = 'queued'"))
            == QStringList {QStringLiteral("0")};
    }, timeoutMs);
}

// The copies of a mail campaign as the outbox keeps them: the shared body once, then one record
// per recipient, "HEAD-LENGTH TAIL-LENGTH" on a line and the two pieces; a copy is its head, the
// body, its tail. A copy with a body of its own (greetings) has "HEAD-LENGTH TAIL-LENGTH
// BODY-LENGTH" and its body after the tail.
inline QList<QByteArray> outboxCopies(const ServiceProcess& service, const QString& id)
{
    const QDir folder(service.dataDir() + QStringLiteral("/outbox/demo/") + id);
    QFile body(folder.filePath(QStringLiteral("message.mime")));
    QFile heads(folder.filePath(QStringLiteral("recipients.heads")));
    if (!body.open(QIODevice::ReadOnly) || !heads.open(QIODevice::ReadOnly))
        return {};
    const QByteArray shared = body.readAll();
    const QByteArray all = heads.readAll();
    QList<QByteArray> copies;
    qsizetype from = 0;
    while (from < all.size()) {
        const qsizetype end = all.indexOf("\r\n", from);
        const QList<QByteArray> lengths = all.mid(from, end - from).split(' ');
        if (end < 0 || lengths.size() < 2 || lengths.size() > 3)
            return {};
        const qsizetype head = lengths[0].toLongLong();
        const qsizetype tail = lengths[1].toLongLong();
        const qsizetype own = lengths.size() == 3 ? lengths[2].toLongLong() : 0;
        const QByteArray copyBody = lengths.size() == 3 ? all.mid(end + 2 + head + tail, own) : shared;
        copies.append(all.mid(end + 2, head) + copyBody + all.mid(end + 2 + head, tail));
        from = end + 2 + head + tail + own;
    }
    return copies;
}

// The answer links of a copy's receipt options, in option order (quoted-printable undone).
inline QStringList answerLinks(const QByteArray& copy)
{
    QByteArray text = copy;
    text.replace("=\r\n", "").replace("=3D", "=");
    static const QRegularExpression link(QStringLiteral("href=\"(http://[^\"]+/receipt\\?c=\\d+&amp;r=\\d+&amp;o=\\d&amp;t=[0-9a-f]+)\""));
    QStringList links;
    auto it = link.globalMatch(QString::fromLatin1(text));
    while (it.hasNext())
        links.append(it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    return links;
}

// Recipients open their answer links as a browser would: each page is read (a mail scanner
// stops here, which must record nothing) and, for `sent`, its form is sent. Empty when all went
// as expected, else what did not.
inline QString openAnswerLinks(const QStringList& sent, const QStringList& openedOnly = {})
{
    static const char* script = R"(import sys, urllib.request, urllib.parse, html.parser
class Form(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.fields = {}; self.action = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'form' and a.get('method') == 'post': self.action = a.get('action')
        if tag == 'input' and a.get('type') == 'hidden': self.fields[a['name']] = a.get('value', '')
split = sys.argv.index('--')
for i, u in enumerate(sys.argv[1:]):
    if u == '--': continue
    form = Form(); form.feed(urllib.request.urlopen(u).read().decode('utf-8'))
    if not form.action or len(form.fields) != 4: sys.exit('no answer form at ' + u)
    if i + 1 < split:
        urllib.request.urlopen(urllib.parse.urljoin(u, form.action), urllib.parse.urlencode(form.fields).encode()).read()
)";
    QProcess browser;
    browser.start(QStringLiteral("python3"), QStringList {QStringLiteral("-c"), QString::fromLatin1(script)} + sent
            + QStringList {QStringLiteral("--")} + openedOnly);
    if (!browser.waitForFinished(60000))
        return QStringLiteral("the browser did not finish");
    if (browser.exitCode() != 0)
        return QString::fromUtf8(browser.readAllStandardError());
    return {};
}
