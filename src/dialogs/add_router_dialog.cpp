/*
 * Edits a router address string held by the caller. The constructor loads it into the field, and
 * OK writes the field back only when the exchange accepts it. RouterAddressValue turns such a text
 * into a number, starting from 0.
 */
#include "dialogs/add_router_dialog.h"

#include "ui_add_router_dialog.h"
#include "widgets/help.h"

namespace kaldex {

Ipv4Value RouterAddressValue(std::string_view text) {
    Ipv4Value value = 0;
    ParseDotted(text, &value, DottedTail::Ignored);
    return value;
}

AddRouterDialog::AddRouterDialog(std::string& address, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AddRouterDialog>()), address_(address) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kMainWindow));
    ExchangeFields(Exchange::Load);
}

AddRouterDialog::~AddRouterDialog() = default;

bool AddRouterDialog::ExchangeFields(Exchange direction) {
    // Host names are not taken: the row shows the dotted address.
    std::string address = address_;
    if (!ExchangeAddressField(direction, ui_->addressEdit, address, false)) return false;
    address_ = address;
    return true;
}

void AddRouterDialog::accept() {
    // On a refusal the dialog stays open with the text as typed.
    if (!ExchangeFields(Exchange::Save)) return;
    QDialog::accept();
}

}  // namespace kaldex
