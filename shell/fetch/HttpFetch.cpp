// The updater's HTTP download, in a library of its own so that Qt Network loads when the first
// update check needs it, not with every start (see httpFetch).
#include "../Updater.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {
// Comes to 1,800,000 ms, thirty minutes for the whole transfer however steadily data arrives; the
// idle timeout below limits only the gaps without data.
constexpr int kTotalTimeoutMs = 30 * 60 * 1000;
} // namespace

// C linkage keeps the exported name unmangled, so the function can be looked up by that name in
// the library; the definition below inherits the linkage.
extern "C" Q_DECL_EXPORT void QuillmarchHttpFetch(
    const QString& url, qint64 maxBytes, const ProgressFunction& progress, int idleTimeoutMs, FetchResult& result);

// Blocks until the transfer ends and reports through result. Success sets ok in one place, the
// last branch, so ok has to be false on entry.
void QuillmarchHttpFetch(
    const QString& url, qint64 maxBytes, const ProgressFunction& progress, int idleTimeoutMs, FetchResult& result)
{
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || (address.scheme() != u"http" && address.scheme() != u"https")) {
        result.error = QStringLiteral("地址无效：") + url;
        return;
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    request.setTransferTimeout(idleTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = manager.get(request);
    QEventLoop loop;
    bool tooLarge = false;
    QTimer total;
    total.setSingleShot(true);
    // Abort also emits finished, so a timeout leaves the loop the usual way and shows up as a
    // reply error.
    QObject::connect(&total, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 expected) {
        // With no announced length expected is -1, and only the bytes received can trip the limit.
        if (received > maxBytes || expected > maxBytes) {
            // Set before the abort, because the reply then carries a mere cancellation error; the
            // flag is tested first below.
            tooLarge = true;
            reply->abort();
            return;
        }
        if (progress)
            progress(received, expected);
    });
    total.start(kTotalTimeoutMs);
    // A reply already finished would never quit the loop, so it must not be entered.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    total.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (tooLarge) {
        result.error = QStringLiteral("文件过大：") + url;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    } else if (status != 200) {
        result.error = QStringLiteral("HTTP %1：").arg(status) + url;
    } else {
        result.data = reply->readAll();
        // An announced 1000 bytes with 900 received fails here and the data is dropped; without
        // the header this test is skipped.
        if (length.isValid() && length.toLongLong() != result.data.size()) {
            result.error = QStringLiteral("传输不完整：") + url;
            result.data.clear();
        } else if (result.data.size() > maxBytes) {
            result.error = QStringLiteral("文件过大：") + url;
            result.data.clear();
        } else {
            result.ok = true;
        }
    }
    reply->deleteLater();
}

