#include "dialogs/add_router_dialog.h"

#include "widgets/field_rules.h"
#include "widgets/help.h"
#include "ui_add_router_dialog.h"

namespace kaldex {

Ipv4Value RouterAddressValue(std::string_view text) {
    std::size_t i = 0;
    Ipv4Value value = 0;
    for (int field = 0; field < 4; ++field) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
        unsigned number = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
            if (number >= 256) return 0;
            ++i;
        }
        if (field < 3) {
            if (i >= text.size() || text[i] != '.') return 0;
            ++i;
        }
        value = (value << 8) | number;
    }
    return value;
}

AddRouterDialog::AddRouterDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AddRouterDialog>()) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ExchangeAddressField(Exchange::Load, ui_->addressEdit, address_, false);
    connect(ui_->okButton, &QPushButton::clicked, this, &AddRouterDialog::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &AddRouterDialog::reject);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kMainWindow));
}

AddRouterDialog::~AddRouterDialog() = default;

Ipv4Value AddRouterDialog::Address() const { return RouterAddressValue(address_.toStdString()); }

void AddRouterDialog::accept() {
    if (!ExchangeAddressField(Exchange::Save, ui_->addressEdit, address_, false)) return;
    QDialog::accept();
}

}  // namespace kaldex
