#pragma once
// "Firmware Auswahl": the firmware versions present for one D-channel
// protocol, newest first; OK (or a double click) takes the selected one.

#include <QDialog>

#include <memory>
#include <string>

#include "widgets/field_rules.h"

class QListWidget;

namespace Ui {
class FirmwareChoiceDialog;
}

namespace kaldex {

// Fills the list with the versions of the protocol's firmware files in the
// directory, newest first, and selects the one equal to the current version
// without regard to case (none if no row is). Empty for a protocol other
// than 0 and 1. Versions are 8-bit texts, shown as Latin-1.
void FillFirmwareVersions(QListWidget* list, const std::string& directory, int dChannel, const std::string& current);

// Object names: "versionLabel", "versionList", "okButton", "cancelButton".
class FirmwareChoiceDialog final : public QDialog {
    Q_OBJECT

public:
    // `version` holds the current version and gets the chosen one on OK.
    FirmwareChoiceDialog(const std::string& directory, int dChannel, std::string& version, QWidget* parent = nullptr);
    ~FirmwareChoiceDialog() override;

public slots:
    void accept() override;

private:
    bool ExchangeFields(Exchange direction);
    void UpdateOk();

    std::unique_ptr<Ui::FirmwareChoiceDialog> ui_;
    const std::string directory_;
    const int dChannel_;
    std::string& version_;
};

}  // namespace kaldex
