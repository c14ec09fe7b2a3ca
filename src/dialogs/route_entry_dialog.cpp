/*
 * Edits one route held as texts. On load the fields show values_; on OK they are checked in the
 * order mask, match, position, gateway, on a copy. values_ changes only when every field passes,
 * so a refusal leaves the caller's values as they were.
 */
#include "dialogs/route_entry_dialog.h"

#include "ui_route_entry_dialog.h"
#include "widgets/help.h"

namespace kaldex {

RouteEntryDialog::RouteEntryDialog(RouteEntryValues& values, std::string routerLabel, std::size_t highestPosition,
                                   QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::RouteEntryDialog>()),
      values_(values),
      highestPosition_(highestPosition) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kRoutes));
    ui_->routerLabel->setText(QString::fromLatin1(routerLabel.data(), static_cast<qsizetype>(routerLabel.size())));
    ExchangeFields(Exchange::Load);
}

RouteEntryDialog::~RouteEntryDialog() = default;

bool RouteEntryDialog::ExchangeFields(Exchange direction) {
    RouteEntryValues v = values_;
    if (!ExchangeAddressField(direction, ui_->maskEdit, v.netmask, false)) return false;
    // A host name stands only for a single host.
    if (!ExchangeAddressField(direction, ui_->matchEdit, v.match, IsHostMask(v.netmask) == 1)) return false;
    // Mask and match are checked together only on save, once both have been read.
    if (direction == Exchange::Save && !CheckMaskAndValue(this, v.netmask, v.match, ui_->matchEdit)) return false;
    // The position is limited to 1..highestPosition_, the range the table passes in.
    if (!ExchangeUnsignedField(direction, ui_->positionEdit, v.position, 1, highestPosition_)) return false;
    if (!ExchangeAddressField(direction, ui_->gatewayEdit, v.gateway, true)) return false;
    if (direction == Exchange::Save) values_ = v;
    return true;
}

void RouteEntryDialog::accept() {
    if (!ExchangeFields(Exchange::Save)) return;
    QDialog::accept();
}

}  // namespace kaldex
