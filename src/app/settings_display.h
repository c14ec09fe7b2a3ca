#pragma once
// "&Einstellungen...": the settings of the run, shown and not edited.

#include <QString>

#include "session/app_settings.h"

class QWidget;

namespace kaldex {

// The settings message filled in: addresses through AddressToName, "1 (on)" or
// "0 (off)", the firmware directory.
QString SettingsDisplayText(const AppSettings& settings);

// The text above in a message box with the information icon.
void ShowSettingsDisplay(QWidget* parent, const AppSettings& settings);

}  // namespace kaldex
