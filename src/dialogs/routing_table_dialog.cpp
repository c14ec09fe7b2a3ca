/*
 * Shows a route list as rows of a list widget and lets a RecordTable add, open and delete its
 * entries in place, up to kMaxRoutes, through the list and three buttons. Each add or open runs a
 * RouteEntryDialog through the runner. The edit callback hands the table the new record and
 * position only when that dialog is accepted. ShowRows rebuilds the rows from the list and keeps
 * the current selection.
 */
#include "dialogs/routing_table_dialog.h"

#include "config/text.h"
#include "dialogs/record_table.h"
#include "dialogs/route_entry_dialog.h"
#include "ui_routing_table_dialog.h"
#include "widgets/help.h"
#include "widgets/list_tab_stops.h"

namespace kaldex {

namespace {

// Converts by the view's length, so the text needs no terminating zero; each byte becomes the code
// point of the same value.
QString Latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

QString RouteRow(const RouteEntry& route) {
    // Three tab-separated fields, netmask then match then gateway; the list's tab stops are set
    // from the heading widgets in the constructor.
    return Latin1(TextOf(route.netmask)) + u'\t' + Latin1(TextOf(route.match)) + u'\t' + Latin1(TextOf(route.gateway));
}

// The field widths hold every text the entry dialog lets through (its edits
// take at most that many characters), so nothing is cut here.
RouteEntry RouteOf(const RouteEntryValues& values) {
    // Starts from a value-initialised record, so anything the three copies do not write stays
    // zero.
    RouteEntry route{};
    CopyText(route.netmask, values.netmask);
    CopyText(route.match, values.match);
    CopyText(route.gateway, values.gateway);
    return route;
}

}  // namespace

RoutingTableDialog::RoutingTableDialog(RouteList& routes, std::string routerLabel, DialogRunner& runner,
                                       QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::RoutingTableDialog>()),
      routes_(routes),
      routerLabel_(std::move(routerLabel)),
      runner_(runner) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    SetHelpTopic(this, QString::fromLatin1(help_topic::kRoutes));
    ui_->routerLabel->setText(Latin1(routerLabel_));
    SetListTabStops(ui_->routeList, this,
                    {ui_->positionHeading, ui_->maskHeading, ui_->matchHeading, ui_->gatewayHeading});

    // A null route means a new entry, which starts with empty texts; otherwise the edits show the
    // entry's texts. The table supplies the position and the highest allowed.
    auto edit = [this](const RouteEntry* route, std::size_t position,
                       std::size_t highest) -> std::optional<RecordTable<RouteEntry>::Edited> {
        RouteEntryValues values;
        values.position = position;
        if (route != nullptr) {
            values.netmask = TextOf(route->netmask);
            values.match = TextOf(route->match);
            values.gateway = TextOf(route->gateway);
        }
        RouteEntryDialog dialog(values, routerLabel_, highest, this);
        // On cancel the table gets nothing, so the list stays as it was.
        if (runner_.Run(dialog) != QDialog::Accepted) return std::nullopt;
        // The values are read back after the run, position included, so changes made in the entry
        // dialog reach the table.
        return RecordTable<RouteEntry>::Edited{RouteOf(values), values.position};
    };
    // Built after setupUi, because it takes the list and button widgets that setupUi creates.
    table_ = std::make_unique<RecordTable<RouteEntry>>(
        routes_, RecordTableControls{ui_->routeList, ui_->openButton, ui_->addButton, ui_->deleteButton}, kMaxRoutes, 0,
        RouteRow, edit);
}

RoutingTableDialog::~RoutingTableDialog() = default;

// Passing the selected row back in is what keeps the selection across the refill.
void RoutingTableDialog::ShowRows() { table_->Refill(table_->SelectedRow()); }

}  // namespace kaldex
