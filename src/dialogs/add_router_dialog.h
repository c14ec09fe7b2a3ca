#pragma once
// "Router hinzufügen": a router's address typed by hand, for routers the
// broadcast scan does not reach. What is done with it is the main window's.

#include <QDialog>

#include <memory>
#include <string>
#include <string_view>

#include "transport/address.h"
#include "widgets/field_rules.h"

namespace Ui {
class AddRouterDialog;
}

namespace kaldex {

// The typed address read leniently (ParseDotted, whatever follows the fourth
// number ignored); any other text gives 0.
Ipv4Value RouterAddressValue(std::string_view text);

// Edits an address text (blanks removed on OK); its RouterAddressValue of 0
// means nothing is to be added ("0.0.0.0" included).
// Object names: "addressLabel", "addressEdit", "okButton", "cancelButton".
class AddRouterDialog : public QDialog {
    Q_OBJECT

public:
    explicit AddRouterDialog(std::string& address, QWidget* parent = nullptr);
    ~AddRouterDialog() override;

public slots:
    // Stores the address and closes, or stays open when it is refused.
    void accept() override;

private:
    // Fields to and from the address; false when a field is refused.
    bool ExchangeFields(Exchange direction);

    std::unique_ptr<Ui::AddRouterDialog> ui_;
    std::string& address_;
};

}  // namespace kaldex
