#pragma once
// The help viewer: German help pages from the resources in a window of its
// own that stays usable beside the dialogs.

#include <QString>

class QTextBrowser;
class QWidget;

namespace kaldex {

// Topics, one per dialog; each is a page "<topic>.html" in the help.
namespace help_topic {
inline constexpr char kContents[] = "index";
inline constexpr char kMainWindow[] = "main_window";
inline constexpr char kTargets[] = "targets";
inline constexpr char kConnection[] = "connection";
inline constexpr char kFilters[] = "filters";
inline constexpr char kRoutes[] = "routes";
inline constexpr char kRouterSettings[] = "router_settings";
inline constexpr char kPassword[] = "password";
inline constexpr char kFirmware[] = "firmware";
inline constexpr char kStatus[] = "status";
inline constexpr char kAccounting[] = "accounting";
inline constexpr char kOverview[] = "overview";
}  // namespace help_topic

// Opens (or raises) the viewer at the contents page / at a topic. An unknown
// topic shows the contents. The viewer stays usable while `parent`'s
// modal dialog runs.
void ShowHelpContents(QWidget* parent);
void ShowHelpTopic(QWidget* parent, const QString& topic);

// Closes the viewer if it is open.
void CloseHelp();

// Context help: F1 anywhere in this window (or a window below it without a
// topic of its own) opens the topic. Help requests from menus are ignored.
void SetHelpTopic(QWidget* window, const QString& topic);

// The viewer's browser, or nullptr while no viewer is open (for tests).
// Object names: window "helpWindow", browser "helpBrowser".
QTextBrowser* HelpBrowser();

// Whether the help holds a page for the topic.
bool HasHelpTopic(const QString& topic);

}  // namespace kaldex
