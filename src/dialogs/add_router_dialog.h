#pragma once
// "Router hinzufügen": a router's address typed by hand, for routers the
// broadcast scan does not reach. What is done with it is the main window's.

#include <QDialog>
#include <QString>

#include <memory>
#include <string_view>

#include "transport/address.h"

namespace Ui {
class AddRouterDialog;
}

namespace kaldex {

// The typed address read leniently: blanks before each number, four decimal
// numbers below 256, the first three followed by "."; anything after the
// fourth is ignored. Any other text gives 0.
Ipv4Value RouterAddressValue(std::string_view text);

// Object names: "addressLabel", "addressEdit", "okButton", "cancelButton".
class AddRouterDialog : public QDialog {
    Q_OBJECT

public:
    explicit AddRouterDialog(QWidget* parent = nullptr);
    ~AddRouterDialog() override;

    // After OK: the saved text (blanks removed) and its value; 0 means
    // nothing is to be added ("0.0.0.0" included).
    QString AddressText() const { return address_; }
    Ipv4Value Address() const;

public slots:
    // Validates the address (no host names); stays open when it is refused.
    void accept() override;

private:
    std::unique_ptr<Ui::AddRouterDialog> ui_;
    QString address_ = QStringLiteral("0.0.0.0");
};

}  // namespace kaldex
