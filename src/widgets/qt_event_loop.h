#pragma once
// The core's event loop on the Qt GUI thread: socket readiness through
// QSocketNotifier, the one-second tick and the resolver's timers through
// QTimer.

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "transport/event_loop.h"

namespace kaldex {

class QtEventLoop final : public EventLoop {
public:
    QtEventLoop() = default;
    ~QtEventLoop() override;
    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    void WatchReadable(DatagramSocket& socket, std::function<void()> onReadable) override;
    void StartTicker(std::function<void()> onTick) override;
    void WatchDescriptor(int fd, unsigned wanted, ReadyFn onReady) override;
    TimerId StartTimer(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void CancelTimer(TimerId id) override;

private:
    struct Descriptor {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };
    // A notifier may be ended from inside its own signal: it is disabled at
    // once and deleted later.
    static void Retire(std::unique_ptr<QSocketNotifier> notifier);

    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
    std::unique_ptr<QTimer> ticker_;
    std::map<int, Descriptor> descriptors_;
    std::map<TimerId, std::unique_ptr<QTimer>> timers_;
    TimerId lastTimer_ = 0;
};

// Runs fn on the GUI thread after the current event has been handled. If the
// receiver is destroyed first, the call is dropped.
void PostToWindow(QObject* receiver, std::function<void()> fn);

}  // namespace kaldex
