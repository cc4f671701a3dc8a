#pragma once
// A look into the service's own database from a test (read-only), and the wait for its
// delivery queue to empty.
#include "ServiceProcess.h"
#include "WaitUntil.h"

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
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("service-rows"));
        db.setDatabaseName(service.dataDir() + QStringLiteral("/service.db"));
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
