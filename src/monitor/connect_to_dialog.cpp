/*
 * Lists one numbered row per connection target and, on acceptance, writes the chosen row back
 * through the caller's int reference.
 */
#include "monitor/connect_to_dialog.h"

#include <QListWidget>
#include <QPushButton>

#include "config/text.h"
#include "ui_connect_to_dialog.h"
#include "widgets/help.h"
#include "widgets/list_tab_stops.h"

namespace kaldex {

namespace {

QString Latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

ConnectToDialog::ConnectToDialog(const TargetList& targets, int& index, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ConnectToDialog>()), index_(index) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kStatus));
    SetListTabStops(ui_->targetList, this, {ui_->positionHeading, ui_->hostHeading, ui_->phoneHeading});

    int position = 0;
    // Positions count from 1 while rows count from 0, so row 0 reads "1.".
    for (const ConnectionTarget* target : targets)
        ui_->targetList->addItem(QStringLiteral("%1.\t%2\t%3")
                                     .arg(++position)
                                     .arg(Latin1(TextOf(target->hostName)), Latin1(TextOf(target->phoneNumber))));

    // Enabling looks only at the row count, so OK stays live after the selection clears; accept
    // then records -1.
    connect(ui_->targetList, &QListWidget::itemSelectionChanged, this,
            [this] { ui_->okButton->setEnabled(ui_->targetList->count() > 0); });
    // A double click goes through the accept override, so the index is stored as with OK.
    connect(ui_->targetList, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

ConnectToDialog::~ConnectToDialog() = default;

void ConnectToDialog::accept() {
    const QList<QListWidgetItem*> selected = ui_->targetList->selectedItems();
    // index_ refers to the caller's variable, which must outlive the dialog.
    index_ = selected.isEmpty() ? -1 : ui_->targetList->row(selected.first());
    QDialog::accept();
}

}  // namespace kaldex
