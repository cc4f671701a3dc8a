#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <utility>

// Runs `fn` on the UI thread and waits for it; runs it directly when already there.
template <typename Fn>
auto runOnUiThread(Fn&& fn) -> decltype(fn())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return fn();
    if constexpr (std::is_void_v<decltype(fn())>) {
        QMetaObject::invokeMethod(app, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    } else {
        decltype(fn()) result{};
        QMetaObject::invokeMethod(app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}
