/*
 * Resets the open router's state: ClearConfiguration drops what the log-in read, and Clear also
 * forgets the router's address fields.
 */
#include "session/login_state.h"

namespace kaldex {

void LoginState::ClearConfiguration() {
    configuration.Clear();
    hasLists = false;
    targetCount = routeCount = filterCount = 0;
    undefinedProtocols = false;
}

void LoginState::Clear() {
    ClearConfiguration();
    addressText.clear();
    hardwareText.clear();
    hardwareAddress = HardwareAddress{};
}

}  // namespace kaldex
