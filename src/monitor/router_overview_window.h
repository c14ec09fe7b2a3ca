#pragma once
// "Router-Status (Übersicht)": every router of the main window's list with
// its firmware, D-channel protocol, line type and both B channels, or that
// it did not answer. One broadcast query, no log-in; "Schließen" comes alive
// when the query has ended. Escape and the close box close the window at
// any time.

#include <QDialog>

#include <memory>
#include <string>

#include "session/monitor_bridges.h"

namespace Ui {
class RouterOverviewWindow;
}

namespace kaldex {

// Object names: "overviewText", "closeButton".
class RouterOverviewWindow : public QDialog {
    Q_OBJECT

public:
    explicit RouterOverviewWindow(OverviewBridge& bridge, QWidget* parent = nullptr);
    ~RouterOverviewWindow() override;

    // The query has ended and its text is shown.
    bool Complete() const { return complete_; }

public slots:
    void done(int result) override;

private:
    void Show(const std::string& text);

    std::unique_ptr<Ui::RouterOverviewWindow> ui_;
    OverviewBridge& bridge_;
    bool open_ = true;
    bool complete_ = false;
};

}  // namespace kaldex
