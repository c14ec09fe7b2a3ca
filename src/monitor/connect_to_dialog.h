#pragma once
// "Verbindungsaufbau zu": picks the connection target the router is to dial.

#include <QDialog>

#include <memory>

#include "config/records.h"

namespace Ui {
class ConnectToDialog;
}

namespace kaldex {

// One row per target, "%d.\t%s\t%s" with position, host name and phone
// number. No row is selected at first and OK is dead until the selection
// changes; a double click acts as OK. OK stores the selected row's 0-based
// index (-1 when none is selected).
// Object names: "positionHeading", "hostHeading", "phoneHeading",
// "targetList", "okButton", "cancelButton".
class ConnectToDialog : public QDialog {
    Q_OBJECT

public:
    ConnectToDialog(const TargetList& targets, int& index, QWidget* parent = nullptr);
    ~ConnectToDialog() override;

public slots:
    void accept() override;

private:
    std::unique_ptr<Ui::ConnectToDialog> ui_;
    int& index_;
};

}  // namespace kaldex
