#include "monitor/accounting_window.h"

#include <QPushButton>

#include "monitor/report_field.h"
#include "session/monitor_texts.h"
#include "ui_accounting_window.h"
#include "widgets/help.h"

namespace kaldex {

AccountingWindow::AccountingWindow(SessionRelay& relay, const std::string& routerName, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AccountingWindow>()), session_(relay.Session()) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kAccounting));
    ui_->routerName->setText(QString::fromLatin1(routerName.data(), static_cast<qsizetype>(routerName.size())));
    connect(ui_->resetButton, &QPushButton::clicked, this, &AccountingWindow::ReadAndReset);
    reads_ = relay.Receive({SessionEventKind::AccountingRead}, [this](const SessionEvent& event) { Show(event); });
    // The first read runs with both buttons live.
    session_.ReadAccounting(false);
}

AccountingWindow::~AccountingWindow() = default;

void AccountingWindow::done(int result) {
    reads_.Cancel();
    QDialog::done(result);
}

void AccountingWindow::ReadAndReset() {
    ui_->reportText->setFocus();
    ui_->closeButton->setEnabled(false);
    ui_->resetButton->setEnabled(false);
    session_.ReadAccounting(true);
}

void AccountingWindow::Show(const SessionEvent& event) {
    // The counters of the read that ended, as the event carries them.
    if (event.accounting) ShowReport(ui_->reportText, AccountingReport(*event.accounting));
    // A read asked for after this one is still to come.
    if (session_.AccountingReadsPending() != 0) return;
    ui_->closeButton->setEnabled(true);
    ui_->resetButton->setEnabled(true);
}

}  // namespace kaldex
