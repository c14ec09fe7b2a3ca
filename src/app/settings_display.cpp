/*
 * Fills in the settings message with the run's local address, netmask, name resolution switch and
 * firmware directory, and shows it in an information box.
 */
#include "app/settings_display.h"

#include "widgets/message_box.h"

namespace kaldex {

QString SettingsDisplayText(const AppSettings& settings) {
    // Name resolution is the run's switch, so AddressToName follows it.
    return MessageString(
        MessageId::SettingsDisplay,
        {AddressToName(settings.localAddress), AddressToName(settings.netmask),
         std::string(MessageText(settings.nameResolve ? MessageId::NameResolveOn : MessageId::NameResolveOff)),
         settings.firmwareDirectory});
}

// Builds the text anew on each call from the settings passed in.
void ShowSettingsDisplay(QWidget* parent, const AppSettings& settings) {
    ShowMessageBox(parent, SettingsDisplayText(settings), MessageIcon::Information);
}

}  // namespace kaldex
