/*
 * Shows the working filter list as a table of rules and lets the user open, add or delete them
 * through a RecordTable that edits the list in place. Each row gives the sender match, receiver
 * match, service and action. The list's last entry is the default rule: it gets no row, its action
 * is shown by the accept and reject radio buttons, and it is written back only in accept(). Each
 * edit runs a FilterEntryDialog through the runner on a FilterEntryValues copy. ValuesOf builds
 * that copy from a FilterEntry, and RuleOf turns it back into one.
 */
#include "dialogs/filter_table_dialog.h"

#include "config/service_text.h"
#include "config/text.h"
#include "dialogs/filter_entry_dialog.h"
#include "dialogs/record_table.h"
#include "ui_filter_table_dialog.h"
#include "widgets/help.h"
#include "widgets/list_tab_stops.h"
#include "widgets/message_box.h"

namespace kaldex {

namespace {

QString Latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

std::string AllServicesText() { return MessageString(MessageId::AllServices).toLatin1().toStdString(); }

// Columns are tab-separated to match the tab stops set on the list in the constructor; any action
// other than kFilterReject is shown as accept.
QString RuleRow(const FilterEntry& rule) {
    return Latin1(TextOf(rule.sendMatch)) + u'\t' + Latin1(TextOf(rule.receiveMatch)) + u'\t' +
           Latin1(ServiceText(rule.protocol, rule.port, AllServicesText())) + u'\t' +
           MessageString(rule.action != kFilterReject ? MessageId::FilterAccept : MessageId::FilterReject);
}

FilterEntryValues ValuesOf(const FilterEntry* rule, std::size_t position) {
    FilterEntryValues values;
    values.position = position;
    if (rule == nullptr) {
        values.sendMask = values.sendMatch = values.receiveMask = values.receiveMatch = "0.0.0.0";
        values.service = AllServicesText();
        values.accept = true;
        return values;
    }
    values.sendMask = TextOf(rule->sendMask);
    values.sendMatch = TextOf(rule->sendMatch);
    values.receiveMask = TextOf(rule->receiveMask);
    values.receiveMatch = TextOf(rule->receiveMatch);
    values.service = ServiceText(rule->protocol, rule->port, AllServicesText());
    values.serviceValue = {rule->protocol, rule->port};
    values.accept = rule->action != kFilterReject;
    return values;
}

// The field widths hold every text the entry dialog lets through (its edits
// take at most that many characters), so nothing is cut here.
FilterEntry RuleOf(const FilterEntryValues& values) {
    FilterEntry rule{};
    CopyText(rule.sendMask, values.sendMask);
    CopyText(rule.sendMatch, values.sendMatch);
    CopyText(rule.receiveMask, values.receiveMask);
    CopyText(rule.receiveMatch, values.receiveMatch);
    rule.protocol = values.serviceValue.protocol;
    rule.port = values.serviceValue.port;
    rule.action = values.accept ? kFilterAccept : kFilterReject;
    return rule;
}

}  // namespace

FilterTableDialog::FilterTableDialog(FilterList& filters, std::string routerLabel, DialogRunner& runner,
                                     QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FilterTableDialog>()), filters_(filters), runner_(runner) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kFilters));
    ui_->routerLabel->setText(Latin1(routerLabel));
    SetListTabStops(
        ui_->filterList, this,
        {ui_->positionHeading, ui_->senderHeading, ui_->receiverHeading, ui_->serviceHeading, ui_->actionHeading});

    // Every rule table ends with the default rule; without one there would be
    // nothing for the radio buttons to set.
    if (filters_.Count() == 0) EnsureDefaultFilter(filters_);
    // ElementAt is 1-based here, as RecordTable uses it, so Count() picks the last entry, the
    // default rule.
    const FilterEntry* defaultRule = filters_.ElementAt(filters_.Count());
    (defaultRule->action != kFilterReject ? ui_->acceptRadio : ui_->rejectRadio)->setChecked(true);

    // Works on a copy of the rule. On cancel it returns nullopt and the list is untouched.
    // Otherwise it returns the rebuilt rule and the position confirmed in the dialog, for the
    // table to place.
    auto edit = [this](const FilterEntry* rule, std::size_t position,
                       std::size_t highest) -> std::optional<RecordTable<FilterEntry>::Edited> {
        FilterEntryValues values = ValuesOf(rule, position);
        FilterEntryDialog dialog(values, highest, this);
        if (runner_.Run(dialog) != QDialog::Accepted) return std::nullopt;
        return RecordTable<FilterEntry>::Edited{RuleOf(values), values.position};
    };
    // The default rule stays last and gets no row.
    table_ = std::make_unique<RecordTable<FilterEntry>>(
        filters_, RecordTableControls{ui_->filterList, ui_->openButton, ui_->addButton, ui_->deleteButton},
        kMaxFilterRules, 1, RuleRow, edit);
}

FilterTableDialog::~FilterTableDialog() = default;

void FilterTableDialog::accept() {
    // The radio state is read only here. On an empty list ElementAt gives nullptr and no action is
    // set.
    if (FilterEntry* defaultRule = filters_.ElementAt(filters_.Count()))
        defaultRule->action = ui_->acceptRadio->isChecked() ? kFilterAccept : kFilterReject;
    QDialog::accept();
}

// Refill keeps the selected row; with no selection SelectedRow gives -1 and the refilled list has
// none.
void FilterTableDialog::ShowRows() { table_->Refill(table_->SelectedRow()); }

}  // namespace kaldex
