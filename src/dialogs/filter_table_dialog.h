#pragma once
// Placeholder: stands in until the real dialog lands.
#include <QDialog>
#include <string>
#include "config/records.h"
#include "widgets/dialog_runner.h"
namespace kaldex {
class FilterTableDialog : public QDialog {
public:
    FilterTableDialog(FilterList& filters, std::string routerLabel, DialogRunner& runner, QWidget* parent = nullptr)
        : QDialog(parent) { (void)filters; (void)routerLabel; (void)runner; setObjectName("FilterTableDialog"); }
};
}
