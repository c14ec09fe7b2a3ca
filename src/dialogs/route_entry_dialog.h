#pragma once
// "Routeneintrag bearbeiten": one route of the routing table, as texts.

#include <QDialog>

#include <cstddef>
#include <memory>
#include <string>

#include "widgets/field_rules.h"

namespace Ui {
class RouteEntryDialog;
}

namespace kaldex {

struct RouteEntryValues {
    // Address texts as typed, blanks removed.
    std::string netmask;
    std::string match;
    std::string gateway;
    unsigned long position = 1;  // 1-based
};

// Object names: "routerLabel" (StaticText), "maskEdit", "matchEdit",
// "gatewayEdit", "positionEdit", "okButton", "cancelButton" (labels: the
// edit's name with "Label" for "Edit").
class RouteEntryDialog : public QDialog {
    Q_OBJECT

public:
    // Positions 1..highestPosition are accepted.
    RouteEntryDialog(RouteEntryValues& values, std::string routerLabel, std::size_t highestPosition,
                     QWidget* parent = nullptr);
    ~RouteEntryDialog() override;

public slots:
    // Stores the values and closes, or stays open at the first refused field.
    void accept() override;

private:
    bool ExchangeFields(Exchange direction);

    std::unique_ptr<Ui::RouteEntryDialog> ui_;
    RouteEntryValues& values_;
    std::size_t highestPosition_;
};

}  // namespace kaldex
