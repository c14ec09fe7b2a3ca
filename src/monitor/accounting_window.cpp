#include "monitor/accounting_window.h"

#include <QPushButton>

#include "monitor/report_field.h"
#include "ui_accounting_window.h"
#include "widgets/help.h"

namespace kaldex {

AccountingWindow::AccountingWindow(AccountingBridge& bridge, const std::string& routerName, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AccountingWindow>()), bridge_(bridge) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kAccounting));
    ui_->routerName->setText(QString::fromLatin1(routerName.data(), static_cast<qsizetype>(routerName.size())));
    connect(ui_->resetButton, &QPushButton::clicked, this, &AccountingWindow::ReadAndReset);
    // The first read runs with both buttons live.
    bridge_.RequestAccounting([this](const std::string& report) { Show(report); });
}

AccountingWindow::~AccountingWindow() {
    if (open_) bridge_.Forget();
}

void AccountingWindow::done(int result) {
    if (open_) {
        open_ = false;
        bridge_.Forget();
    }
    QDialog::done(result);
}

void AccountingWindow::ReadAndReset() {
    ui_->reportText->setFocus();
    ui_->closeButton->setEnabled(false);
    ui_->resetButton->setEnabled(false);
    bridge_.RequestAccountingReset([this](const std::string& report) { Show(report); });
}

void AccountingWindow::Show(const std::string& report) {
    ShowReport(ui_->reportText, report);
    // A read asked for after this one is still to come.
    if (bridge_.ReadsPending() != 0) return;
    ui_->closeButton->setEnabled(true);
    ui_->resetButton->setEnabled(true);
}

}  // namespace kaldex
