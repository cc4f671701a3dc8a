#include "ServiceCall.h"
#include "GbkCodec.h"
#include "db/LocalDatabase.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLibrary>
#include <QThread>
#include <cstdint>

namespace {
using RelayXmlFn = void (*)(char**, const char*, const char*, int32_t);
using PostbridgeFreeFn = void (*)(char*);

const QString kComponent = QStringLiteral("Postbridge");

QString fail(const QString& message, QString* error)
{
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

QString callService(const QString& request, const QString& address, int mode, QString* error)
{
    if (error)
        error->clear();
    QByteArray wire;
    QString why;
    if (!toGbk(request, wire, &why))
        return fail(QStringLiteral("请求无法发送：%1").arg(why), error);

    QLibrary library(gatewayLibraryPath());
    if (!library.load())
        return fail(QStringLiteral("无法加载通讯组件：%1").arg(library.errorString()), error);
    auto relay = reinterpret_cast<RelayXmlFn>(library.resolve("RelayXml"));
    auto release = reinterpret_cast<PostbridgeFreeFn>(library.resolve("PostbridgeFree"));
    if (!relay || !release) {
        library.unload();
        return fail(QStringLiteral("通讯组件缺少函数RelayXml或PostbridgeFree"), error);
    }
    const QByteArray target = address.toUtf8();
    char* reply = nullptr;
    relay(&reply, wire.constData(), target.constData(), int32_t(mode));
    QByteArray replyBytes;
    if (reply) {
        replyBytes = QByteArray(reply);
        release(reply);
    }
    library.unload();

    if (replyBytes.isEmpty())
        return fail(QStringLiteral("服务端没有返回数据（地址%1，模式%2）").arg(address).arg(mode), error);
    QString text;
    if (!fromGbk(replyBytes, text, &why))
        return fail(QStringLiteral("服务端返回的数据无法读取（地址%1，模式%2）：%3").arg(address).arg(mode).arg(why), error);
    return text;
}

QString callServiceWaiting(const QString& request, const QString& address, int mode, QString* error)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return callService(request, address, mode, error);
    QString reply;
    QString why;
    QEventLoop loop;
    QThread* worker = QThread::create([&] { reply = callService(request, address, mode, &why); });
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    delete worker;
    if (error)
        *error = why;
    return reply;
}
