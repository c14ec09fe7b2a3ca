#include "monitor/router_overview_window.h"

#include <QPushButton>

#include "monitor/report_field.h"
#include "ui_router_overview_window.h"
#include "widgets/help.h"
#include "widgets/message_box.h"

namespace kaldex {

RouterOverviewWindow::RouterOverviewWindow(OverviewBridge& bridge, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::RouterOverviewWindow>()), bridge_(bridge) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kOverview));
    ui_->overviewText->setPlainText(MessageString(MessageId::ScanningWait));
    bridge_.StartOverviewQuery([this](const std::string& text) { Show(text); });
}

RouterOverviewWindow::~RouterOverviewWindow() {
    if (open_) bridge_.EndOverview();
}

void RouterOverviewWindow::done(int result) {
    if (open_) {
        open_ = false;
        bridge_.EndOverview();
    }
    QDialog::done(result);
}

void RouterOverviewWindow::Show(const std::string& text) {
    ShowReport(ui_->overviewText, text);
    complete_ = true;
    ui_->closeButton->setEnabled(true);
    ui_->closeButton->setFocus();
}

}  // namespace kaldex
