#pragma once
// Runs a call on the thread of a window object and waits until it has run.
// Called from that thread itself it runs at once (a blocking queued call
// from the UI thread to itself would deadlock).

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <type_traits>
#include <utility>

template <typename F>
auto handOverToUi(QObject *window, F &&call) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    if (QThread::currentThread() == window->thread()) {
        return call();
    }
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(window, std::forward<F>(call), Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(
            window, [&result, &call] { result = call(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}
