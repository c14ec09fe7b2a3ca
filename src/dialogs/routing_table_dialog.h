#pragma once
// Placeholder: stands in until the real dialog lands.
#include <QDialog>
#include <string>
#include "config/records.h"
#include "widgets/dialog_runner.h"
namespace kaldex {
class RoutingTableDialog : public QDialog {
public:
    RoutingTableDialog(RouteList& routes, std::string routerLabel, DialogRunner& runner, QWidget* parent = nullptr)
        : QDialog(parent) { (void)routes; (void)routerLabel; (void)runner; setObjectName("RoutingTableDialog"); }
};
}
