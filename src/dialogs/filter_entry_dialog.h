#pragma once
// "Filtereintrag bearbeiten": one rule of the filter table, as texts.

#include <QDialog>

#include <cstddef>
#include <memory>
#include <string>

#include "config/service_text.h"
#include "widgets/field_rules.h"

namespace Ui {
class FilterEntryDialog;
}

namespace kaldex {

struct FilterEntryValues {
    // Address texts as typed, blanks removed.
    std::string sendMask;
    std::string sendMatch;
    std::string receiveMask;
    std::string receiveMatch;
    std::string service;  // "Alle", a service name or "port/protocol"
    // What `service` stands for; set on OK together with the text.
    ServiceValue serviceValue{0, 0};
    unsigned long position = 1;  // 1-based
    bool accept = true;
};

// Object names: "senderGroup", "senderMaskEdit", "senderMatchEdit",
// "receiverGroup", "receiverMaskEdit", "receiverMatchEdit", "serviceEdit",
// "acceptRadio", "rejectRadio", "positionEdit", "okButton", "cancelButton"
// (labels: the edit's name with "Label" for "Edit").
class FilterEntryDialog : public QDialog {
    Q_OBJECT

public:
    // Positions 1..highestPosition are accepted.
    FilterEntryDialog(FilterEntryValues& values, std::size_t highestPosition, QWidget* parent = nullptr);
    ~FilterEntryDialog() override;

public slots:
    // Stores the values and closes, or stays open at the first refused field.
    void accept() override;

private:
    bool ExchangeFields(Exchange direction);

    std::unique_ptr<Ui::FilterEntryDialog> ui_;
    FilterEntryValues& values_;
    std::size_t highestPosition_;
};

}  // namespace kaldex
