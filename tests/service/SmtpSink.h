#pragma once
// The SMTP relay the service hands mail to in tests (smtp_sink.py): keeps each message as
// <folder>/<first recipient>.eml, logs every recipient it took in <folder>/received.log, and
// refuses recipients whose name starts with "refused".
#include <QProcess>
#include <QString>

// Starts `sink` keeping messages in `folder`; with an empty folder it only names a port nobody
// listens on. The port, or "" when the sink did not start.
QString startSmtpSink(QProcess& sink, const QString& folder);
