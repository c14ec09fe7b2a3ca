/*
 * Checks the glue between the program and Qt. Calls posted to a window run on a later pass of the
 * event queue, and they are dropped once the window is destroyed. The Qt-based event loop must
 * pass the shared timer and descriptor checks when pumped in short slices. The message-box hook
 * receives the composed title, text and icon instead of a box being shown. Installed German
 * translations must reach Qt's own standard buttons.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "support/loop_contract.h"
#include "widgets/message_box.h"
#include "widgets/qt_event_loop.h"
#include "widgets/translations.h"

namespace kaldex {
namespace {

TEST(QtBridge, PostedCallRunsAfterTheCurrentEvent) {
    QWidget window;
    int calls = 0;
    // Posting only queues the call, so nothing has run until the event queue is processed.
    PostToWindow(&window, [&] { ++calls; });
    EXPECT_EQ(calls, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST(QtBridge, PostedCallIsDroppedWhenItsWindowHasGone) {
    int calls = 0;
    {
        QWidget window;
        PostToWindow(&window, [&] { ++calls; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST(QtBridge, TheLoopRunsTimersAndWatchesDescriptors) {
    QtEventLoop loop;
    // The pump runs a nested Qt event loop in 5 ms slices until the check reports done or the
    // limit passes. This lets the loop's timers and descriptor watchers fire between checks.
    test::CheckTimersAndDescriptors(loop, [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < limit.count()) {
            QEventLoop wait;
            QTimer::singleShot(5, &wait, &QEventLoop::quit);
            wait.exec();
        }
    });
}

TEST(QtBridge, MessageBoxHookSeesTitleTextAndIcon) {
    MessageBoxCall seen{};
    // The hook answers Ok without showing anything. The previous hook is kept and restored
    // afterwards so that later tests are not affected.
    auto previous = SetMessageBoxHook([&](const MessageBoxCall& call) {
        seen = call;
        return QMessageBox::Ok;
    });
    // The value 8888 passed here appears as the error code on the message's second line.
    ShowMessage(nullptr, MessageId::NetworkError, MessageIcon::Stop, {8888LL});
    SetMessageBoxHook(previous);
    EXPECT_EQ(seen.title, "VELMOND");
    EXPECT_EQ(seen.text, QString::fromUtf8("Allgemeiner Fehler bei der Netzwerkkommunikation!\n(Fehler-Code: 8888)"));
    EXPECT_EQ(seen.icon, MessageIcon::Stop);
}

TEST(QtBridge, QtsOwnTextsAreGerman) {
    EXPECT_TRUE(InstallGermanQtTranslations());
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
    // The ampersand is removed first because the translated text may carry a mnemonic marker.
    EXPECT_EQ(buttons.button(QDialogButtonBox::No)->text().remove(u'&'), "Nein");
}

}  // namespace
}  // namespace kaldex
