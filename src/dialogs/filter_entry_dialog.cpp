/*
 * Moves one filter rule between a FilterEntryValues held by the caller and the dialog's fields
 * through the shared Exchange helpers. Load fills the fields in the constructor, and Save reads
 * and checks them on OK. Every field goes through a local copy, and the caller's values are
 * replaced only after all have passed, so a refusal leaves them untouched.
 */
#include "dialogs/filter_entry_dialog.h"

#include "ui_filter_entry_dialog.h"
#include "widgets/help.h"
#include "widgets/message_box.h"

namespace kaldex {

namespace {

// One side of a rule: the mask, then the match value (a host name only under
// the host mask), then the pair.
bool ExchangeMaskAndMatch(Exchange direction, QWidget* dialog, QLineEdit* maskEdit, QLineEdit* matchEdit,
                          std::string& mask, std::string& match) {
    // The mask comes first because it decides whether the match edit may hold a host name, which
    // it may only when IsHostMask gives 1. The pair is checked together only on Save.
    if (!ExchangeAddressField(direction, maskEdit, mask, false)) return false;
    if (!ExchangeAddressField(direction, matchEdit, match, IsHostMask(mask) == 1)) return false;
    return direction == Exchange::Load || CheckMaskAndValue(dialog, mask, match, matchEdit);
}

}  // namespace

FilterEntryDialog::FilterEntryDialog(FilterEntryValues& values, std::size_t highestPosition, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::FilterEntryDialog>()),
      values_(values),
      highestPosition_(highestPosition) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kFilters));
    ExchangeFields(Exchange::Load);
}

FilterEntryDialog::~FilterEntryDialog() = default;

bool FilterEntryDialog::ExchangeFields(Exchange direction) {
    // The working copy starts from the caller's values, so fields this dialog does not edit keep
    // what they had.
    FilterEntryValues v = values_;
    if (!ExchangeMaskAndMatch(direction, this, ui_->senderMaskEdit, ui_->senderMatchEdit, v.sendMask, v.sendMatch))
        return false;
    if (!ExchangeMaskAndMatch(direction, this, ui_->receiverMaskEdit, ui_->receiverMatchEdit, v.receiveMask,
                              v.receiveMatch))
        return false;
    if (!ExchangeServiceField(direction, ui_->serviceEdit, v.service)) return false;
    if (direction == Exchange::Save) {
        // The router keeps 16 bits of the port; a larger number would filter another port.
        const auto service = RouterServiceValueOf(v.service);
        // A service the router cannot hold is refused with InvalidService at the service edit, and
        // nothing is stored.
        if (!service) {
            RefuseField(ui_->serviceEdit, MessageId::InvalidService);
            return false;
        }
        v.serviceValue = *service;
    }
    // Accepted positions run from 1 to highestPosition; anything else is refused at this edit.
    if (!ExchangeUnsignedField(direction, ui_->positionEdit, v.position, 1, highestPosition_)) return false;
    if (direction == Exchange::Load) {
        (v.accept ? ui_->acceptRadio : ui_->rejectRadio)->setChecked(true);
        return true;
    }
    v.accept = ui_->acceptRadio->isChecked();
    values_ = v;
    return true;
}

void FilterEntryDialog::accept() {
    if (!ExchangeFields(Exchange::Save)) return;
    QDialog::accept();
}

}  // namespace kaldex
