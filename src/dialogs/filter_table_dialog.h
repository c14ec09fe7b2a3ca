#pragma once
// "Filtertabelle": the rules of the working filter list, edited in place,
// and the action of the default rule (the list's last entry, not shown).

#include <QDialog>

#include <memory>
#include <string>

#include "config/records.h"
#include "widgets/dialog_runner.h"

namespace Ui {
class FilterTableDialog;
}

namespace kaldex {

template <class T>
class RecordTable;

// Object names: "routerLabel" (StaticText), headings "positionHeading",
// "senderHeading", "receiverHeading", "serviceHeading", "actionHeading",
// "filterList", "openButton", "addButton", "deleteButton", "defaultGroup",
// "acceptRadio", "rejectRadio", "closeButton". The entry dialog opens
// through the runner.
class FilterTableDialog : public QDialog {
    Q_OBJECT

public:
    FilterTableDialog(FilterList& filters, std::string routerLabel, DialogRunner& runner, QWidget* parent = nullptr);
    ~FilterTableDialog() override;
    // The rows again from the list (names that came meanwhile); the selection stays.
    void ShowRows();

public slots:
    // "Schließen": the default rule takes the chosen action (1 for "A&nnehmen",
    // 0 for "A&blehnen"). Closing any other way leaves it as it was; rule
    // edits stay in the list either way.
    void accept() override;

private:
    std::unique_ptr<Ui::FilterTableDialog> ui_;
    FilterList& filters_;
    DialogRunner& runner_;
    std::unique_ptr<RecordTable<FilterEntry>> table_;
};

}  // namespace kaldex
