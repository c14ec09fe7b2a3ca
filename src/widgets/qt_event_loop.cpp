#include "widgets/qt_event_loop.h"

#include <QMetaObject>

namespace kaldex {

QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::WatchReadable(DatagramSocket& socket, std::function<void()> onReadable) {
    if (socket.Handle() < 0) return;
    auto notifier = std::make_unique<QSocketNotifier>(socket.Handle(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [fn = std::move(onReadable)] { fn(); });
    notifiers_.push_back(std::move(notifier));
}

void QtEventLoop::StartTicker(std::function<void()> onTick) {
    ticker_ = std::make_unique<QTimer>();
    ticker_->setInterval(1000);
    QObject::connect(ticker_.get(), &QTimer::timeout, [fn = std::move(onTick)] { fn(); });
    ticker_->start();
}

void QtEventLoop::Retire(std::unique_ptr<QSocketNotifier> notifier) {
    if (!notifier) return;
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

void QtEventLoop::WatchDescriptor(int fd, unsigned wanted, ReadyFn onReady) {
    auto it = descriptors_.find(fd);
    if (it != descriptors_.end()) {
        Retire(std::move(it->second.read));
        Retire(std::move(it->second.write));
        descriptors_.erase(it);
    }
    if (wanted == kNotWatched || !onReady || fd < 0) return;
    // Shared by both notifiers; each keeps it while its signal runs.
    const auto handler = std::make_shared<ReadyFn>(std::move(onReady));
    Descriptor& descriptor = descriptors_[fd];
    if (wanted & kReadable) {
        descriptor.read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(descriptor.read.get(), &QSocketNotifier::activated, [handler] { (*handler)(kReadable); });
    }
    if (wanted & kWritable) {
        descriptor.write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(descriptor.write.get(), &QSocketNotifier::activated, [handler] { (*handler)(kWritable); });
    }
}

TimerId QtEventLoop::StartTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    const TimerId id = ++lastTimer_;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, fn = std::move(fn)]() mutable {
        const auto it = timers_.find(id);
        if (it == timers_.end()) return;
        // The timer goes before its function runs, which may start others.
        it->second.release()->deleteLater();
        timers_.erase(it);
        const std::function<void()> run = std::move(fn);
        run();
    });
    timer->start(static_cast<int>(delay.count()));
    timers_.emplace(id, std::move(timer));
    return id;
}

void QtEventLoop::CancelTimer(TimerId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second.release()->deleteLater();
    timers_.erase(it);
}

void PostToWindow(QObject* receiver, std::function<void()> fn) {
    if (!receiver) return;
    // A queued functor bound to receiver is discarded by Qt when it goes away.
    QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

}  // namespace kaldex
