/*
 * Sends a request through the gateway library and returns its reply, encoding to GBK on the way
 * out and decoding on the way in. One blocking function makes the call; the waiting variants run
 * it on a worker thread while a nested event loop keeps the application's thread alive until a
 * reply, a cancel or a time limit. Worker and waiter share one reference-counted record, so a call
 * no longer waited for can still finish. Away from the application's thread, callers get the
 * blocking call.
 */
#include "ServiceCall.h"
#include "GbkCodec.h"
#include "db/LocalDatabase.h"

#include "notify/Notifier.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLibrary>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>

namespace {
using RelayXmlFn = void (*)(char**, const char*, const char*, int32_t);
using PostbridgeFreeFn = void (*)(char*);

const QString kComponent = QStringLiteral("Postbridge");

QString fail(const QString& message, QString* error)
{
    // Logged even when the caller passed no `error`, so a failure whose text nobody takes is still
    // reported.
    writeSysLogQuietly(message, kComponent);
    if (error)
        *error = message;
    return {};
}
} // namespace

QString gatewayLibraryPath()
{
    return appPath() + QStringLiteral("Postbridge.so");
}

QByteArray callServiceUtf8(const QByteArray& request, const QString& address, int mode, QString* error)
{
    // Cleared first, so that text left in `error` afterwards comes from this call, even when the
    // caller reuses the string.
    if (error)
        error->clear();
    QByteArray wire;
    QString why;
    if (!utf8ToGbk(request, wire, &why)) {
        fail(QStringLiteral("请求无法发送：%1").arg(why), error);
        return {};
    }

    QLibrary library(gatewayLibraryPath());
    if (!library.load()) {
        fail(QStringLiteral("无法加载通讯组件：%1").arg(library.errorString()), error);
        return {};
    }
    // resolve() returns an untyped pointer, so the compiler cannot check these casts: the two
    // aliases must match the signatures the library exports.
    auto relay = reinterpret_cast<RelayXmlFn>(library.resolve("RelayXml"));
    auto release = reinterpret_cast<PostbridgeFreeFn>(library.resolve("PostbridgeFree"));
    if (!relay || !release) {
        library.unload();
        fail(QStringLiteral("通讯组件缺少函数RelayXml或PostbridgeFree"), error);
        return {};
    }
    const QByteArray target = address.toUtf8();
    char* reply = nullptr;
    relay(&reply, wire.constData(), target.constData(), int32_t(mode));
    // Drops the encoded request once relay() has returned, so a large one is not held in memory
    // beside the reply and its decoded form.
    wire = QByteArray();
    QByteArray replyBytes;
    if (reply) {
        // The order matters: this copies up to the terminating zero before release() gives the
        // buffer back, and release() must run before unload() because its code lives in the
        // library.
        replyBytes = QByteArray(reply);
        release(reply);
    }
    // Qt counts the loads of one file across QLibrary objects, so this does not pull the library
    // away from a call still running on another thread.
    library.unload();

    if (replyBytes.isEmpty()) {
        fail(QStringLiteral("服务端没有返回数据（地址%1，模式%2）").arg(address).arg(mode), error);
        return {};
    }
    QByteArray text;
    if (!gbkToUtf8(replyBytes, text, &why)) {
        fail(QStringLiteral("服务端返回的数据无法读取（地址%1，模式%2）：%3").arg(address).arg(mode).arg(why), error);
        return {};
    }
    return text;
}

QString callService(const QString& request, const QString& address, int mode, QString* error)
{
    return QString::fromUtf8(callServiceUtf8(request.toUtf8(), address, mode, error));
}

namespace {
std::atomic<int> g_cancelOfferDelay {3000};
std::atomic<int> g_abandoned {0};

// What the worker hands back; shared, because a call the UI stops waiting for outlives the wait.
struct PendingCall {
    QByteArray reply; // UTF-8
    QString error;
    // Set after `reply` and `error` are written. A waiter that sees true may read those plain
    // fields; before that they belong to the worker.
    std::atomic<bool> done {false};
    // Stands for one count in g_abandoned: the side that swaps it back to false does the
    // decrement.
    std::atomic<bool> abandoned {false};
    QPointer<QThread> worker; // gone once it has finished
};

enum class WaitEnd { Replied, Cancelled, TimedOut };

// Starts the call on a worker thread of its own.
std::shared_ptr<PendingCall> startCall(const QByteArray& request, const QString& address, int mode)
{
    auto call = std::make_shared<PendingCall>();
    // The lambda owns copies of its inputs and a share of the record, so it does not depend on the
    // starter's stack or on anyone still waiting.
    QThread* worker = QThread::create([call, request, address, mode] {
        call->reply = callServiceUtf8(request, address, mode, &call->error);
        call->done = true;
        if (call->abandoned.exchange(false))
            --g_abandoned;
    });
    call->worker = worker;
    // Nobody else owns the thread object: it is deleted after it finishes, and the QPointer in the
    // record then turns null.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return call;
}

// Nothing waits for the call's reply any more; the worker finishes on its own.
void abandonCall(PendingCall& call)
{
    if (call.done)
        return;
    call.abandoned = true;
    ++g_abandoned;
    // The worker may have finished between the first test and the store, and so missed the flag.
    // Testing again takes the count back here; the exchange lets just one side do it.
    if (call.done && call.abandoned.exchange(false))
        --g_abandoned;
}

// Waits for a started call while the UI thread's events flow (input held back). With
// `limitMs` > 0 the wait ends after that long; otherwise a cancel is offered after the delay.
WaitEnd waitForCall(const std::shared_ptr<PendingCall>& call, const QString& address, int mode, int limitMs,
    QByteArray* reply, QString* error)
{
    QEventLoop loop;
    // Connected before `done` is tested: a worker that ends between the test and exec() has
    // already queued its quit, which exec() then delivers.
    if (call->worker)
        QObject::connect(call->worker.data(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    bool cancelled = false;
    if (!call->done && call->worker) {
        // A limit of 5000 waits about five seconds; a limit of 0 waits for the cancel delay, 3000
        // ms unless changed.
        timer.start(limitMs > 0 ? limitMs : g_cancelOfferDelay.load());
        // The timer exits with 1, the worker's end with 0. `done` is read again because the reply
        // may arrive just as the timer fires.
        if (loop.exec(QEventLoop::ExcludeUserInputEvents) == 1 && !call->done) {
            if (limitMs <= 0) {
                // The finished signal quits the loop from here on as well.
                const bool offered = notifier().offerCancel([&loop, &cancelled] {
                    cancelled = true;
                    loop.exit(1);
                });
                // This second wait has no timer and ends with the worker or the cancel. User input
                // is let in only when there is a cancel to press.
                if (!call->done)
                    loop.exec(offered ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
                // The callback refers to `loop` and `cancelled` on this stack, so the offer must
                // be withdrawn before they go out of scope.
                if (offered)
                    notifier().withdrawCancel();
            }
        }
        timer.stop();
    }
    // A finished call wins over a cancel or timeout at the same moment. Replied also covers a
    // failed call, whose reason is then in `error`.
    if (call->done) {
        *reply = call->reply;
        *error = call->error;
        return WaitEnd::Replied;
    }
    abandonCall(*call);
    const QString why = cancelled ? QStringLiteral("用户停止等待服务端应答（地址%1，模式%2）")
                                  : QStringLiteral("退出时不再等待服务端应答（地址%1，模式%2）");
    *error = why.arg(address).arg(mode);
    writeSysLogQuietly(*error, kComponent);
    return cancelled ? WaitEnd::Cancelled : WaitEnd::TimedOut;
}

WaitEnd waitForCall(const QByteArray& request, const QString& address, int mode, int limitMs, QByteArray* reply,
    QString* error)
{
    return waitForCall(startCall(request, address, mode), address, mode, limitMs, reply, error);
}

bool onAppThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

struct ServiceCallAhead::Private {
    QByteArray request; // UTF-8
    QString address;
    int mode = 0;
    std::shared_ptr<PendingCall> call; // null off the application's thread: the call runs in take()
};

ServiceCallAhead::ServiceCallAhead(const QString& request, const QString& address, int mode)
    : ServiceCallAhead(request.toUtf8(), address, mode)
{
}

ServiceCallAhead::ServiceCallAhead(const QByteArray& request, const QString& address, int mode)
    : d(std::make_unique<Private>())
{
    d->request = request;
    d->address = address;
    d->mode = mode;
    if (onAppThread())
        d->call = startCall(request, address, mode);
}

ServiceCallAhead::~ServiceCallAhead()
{
    // takeUtf8 resets `call`, so only a call never taken is abandoned here; one already done is
    // not counted.
    if (d && d->call)
        abandonCall(*d->call);
}

QString ServiceCallAhead::take(QString* error, bool* cancelled)
{
    return QString::fromUtf8(takeUtf8(error, cancelled));
}

QByteArray ServiceCallAhead::takeUtf8(QString* error, bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    if (!d->call)
        return callServiceUtf8(d->request, d->address, d->mode, error);
    QByteArray reply;
    QString why;
    const WaitEnd end = waitForCall(d->call, d->address, d->mode, 0, &reply, &why);
    // Lets go of the record so the destructor does not abandon it. Take once: with `call` null,
    // another take would send the request again.
    d->call.reset();
    if (cancelled)
        *cancelled = end == WaitEnd::Cancelled;
    if (error)
        *error = why;
    return reply;
}

void setCancelOfferDelay(int ms)
{
    // Applies from the next wait on; a wait already running has started its timer with the old
    // value.
    g_cancelOfferDelay = ms;
}

int cancelOfferDelay()
{
    return g_cancelOfferDelay.load();
}

int abandonedServiceCalls()
{
    return g_abandoned.load();
}

QString callServiceWaiting(const QString& request, const QString& address, int mode, QString* error, bool* cancelled)
{
    return QString::fromUtf8(callServiceWaitingUtf8(request.toUtf8(), address, mode, error, cancelled));
}

QByteArray callServiceWaitingUtf8(const QByteArray& request, const QString& address, int mode, QString* error, bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, or on another thread, the call simply blocks and no cancel is
    // offered, so `cancelled` stays false.
    if (!app || QThread::currentThread() != app->thread())
        return callServiceUtf8(request, address, mode, error);
    QByteArray reply;
    QString why;
    const WaitEnd end = waitForCall(request, address, mode, 0, &reply, &why);
    if (cancelled)
        *cancelled = end == WaitEnd::Cancelled;
    if (error)
        *error = why;
    return reply;
}

QString callServiceBounded(const QString& request, const QString& address, int mode, int limitMs)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return callService(request, address, mode);
    QByteArray reply;
    QString why;
    // waitForCall reads 0 or less as "no limit, offer a cancel", so such a limit is raised to 1
    // ms. After a timeout `reply` is still empty and the reason has gone to the log.
    waitForCall(request.toUtf8(), address, mode, qMax(limitMs, 1), &reply, &why);
    return QString::fromUtf8(reply);
}
