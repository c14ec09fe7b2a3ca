#pragma once
// "Routing-Tabelle": the routes of the working route list, edited in place.

#include <QDialog>

#include <memory>
#include <string>

#include "config/records.h"
#include "widgets/dialog_runner.h"

namespace Ui {
class RoutingTableDialog;
}

namespace kaldex {

template <class T>
class RecordTable;

// Object names: "routerLabel" (StaticText), headings "positionHeading",
// "maskHeading", "matchHeading", "gatewayHeading", "routeList",
// "openButton", "addButton", "deleteButton", "closeButton". The entry dialog
// opens through the runner. However it closes, its edits stay in the list.
class RoutingTableDialog : public QDialog {
    Q_OBJECT

public:
    RoutingTableDialog(RouteList& routes, std::string routerLabel, DialogRunner& runner, QWidget* parent = nullptr);
    ~RoutingTableDialog() override;
    // The rows again from the list (names that came meanwhile); the selection stays.
    void ShowRows();

private:
    std::unique_ptr<Ui::RoutingTableDialog> ui_;
    RouteList& routes_;
    std::string routerLabel_;
    DialogRunner& runner_;
    std::unique_ptr<RecordTable<RouteEntry>> table_;
};

}  // namespace kaldex
