#include "app/settings_display.h"

#include "app/message_box.h"

namespace kaldex {

QString SettingsDisplayText(const AppSettings& settings) {
    // Name resolution is the run's switch, so AddressToName follows it.
    return MessageString(41150, {AddressToName(settings.localAddress), AddressToName(settings.netmask),
                                 std::string(MessageText(settings.nameResolve ? 41151 : 41152)),
                                 settings.firmwareDirectory});
}

void ShowSettingsDisplay(QWidget* parent, const AppSettings& settings) {
    ShowMessageBox(parent, SettingsDisplayText(settings), MessageIcon::Information);
}

}  // namespace kaldex
