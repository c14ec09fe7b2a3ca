#pragma once
// The core's event loop on the Qt GUI thread: socket readiness through
// QSocketNotifier, the one-second tick and single-shot calls through QTimer.

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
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
    bool CallAfter(std::chrono::milliseconds delay, std::function<void()> function) override;

private:
    // Owns the single-shot calls: they go with the loop.
    QObject calls_;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
    std::unique_ptr<QTimer> ticker_;
};

// Runs fn on the GUI thread after the current event has been handled. If the
// receiver is destroyed first, the call is dropped.
void PostToWindow(QObject* receiver, std::function<void()> fn);

}  // namespace kaldex
