/*
 * Runs the Python sink unbuffered and takes the port from its first output line; without a folder
 * it waits for the exit too.
 */
#include "SmtpSink.h"

QString startSmtpSink(QProcess& sink, const QString& folder)
{
    sink.start(QStringLiteral("python3"),
        {QStringLiteral("-u"), QStringLiteral(QM_SMTP_SINK), folder.isEmpty() ? QStringLiteral("closed") : folder});
    if (!sink.waitForReadyRead(10000))
        return {};
    const QString port = QString::fromLatin1(sink.readLine()).trimmed();
    if (folder.isEmpty())
        sink.waitForFinished(10000);
    return port;
}
