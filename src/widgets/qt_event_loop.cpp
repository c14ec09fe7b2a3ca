/*
 * Implements the core's EventLoop on Qt objects owned by the loop: one QSocketNotifier per watched
 * socket, one repeating QTimer for the tick, and single-shot timers bound to a member QObject.
 * PostToWindow queues a function on a receiver's thread.
 */
#include "widgets/qt_event_loop.h"

#include <QMetaObject>

namespace kaldex {

QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::WatchReadable(DatagramSocket& socket, std::function<void()> onReadable) {
    // A negative handle means the socket is not open, so nothing is watched and the callback is
    // never called.
    if (socket.Handle() < 0) return;
    auto notifier = std::make_unique<QSocketNotifier>(socket.Handle(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [fn = std::move(onReadable)] { fn(); });
    notifiers_.push_back(std::move(notifier));
}

void QtEventLoop::StartTicker(std::function<void()> onTick) {
    ticker_ = std::make_unique<QTimer>();
    // The interval is 1000 ms, so the tick fires once a second until the loop is destroyed.
    ticker_->setInterval(1000);
    QObject::connect(ticker_.get(), &QTimer::timeout, [fn = std::move(onTick)] { fn(); });
    ticker_->start();
}

bool QtEventLoop::CallAfter(std::chrono::milliseconds delay, std::function<void()> function) {
    // Because calls_ is the context object, a pending call is dropped when the loop is destroyed.
    // The function always reports success.
    QTimer::singleShot(delay, &calls_, std::move(function));
    return true;
}

void PostToWindow(QObject* receiver, std::function<void()> fn) {
    if (!receiver) return;
    // A queued functor bound to receiver is discarded by Qt when it goes away.
    QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

}  // namespace kaldex
