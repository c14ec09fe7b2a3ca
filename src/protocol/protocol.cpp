#include "protocol/protocol.h"

namespace kaldex {

Protocol::Protocol(TransactionEngine& engine) : dispatcher_(engine) {
    dispatcher_.Attach(HandledBy::Discovery, discovery_);
    dispatcher_.Attach(HandledBy::Login, login_);
    dispatcher_.Attach(HandledBy::Transfer, transfer_);
    dispatcher_.Attach(HandledBy::Monitor, monitor_);
    dispatcher_.Attach(HandledBy::Firmware, firmware_);
    // A download that waits for its loader or its restarted router hears the scan replies.
    discovery_.SetDownloadWatch(
        [this](const RouterDescriptor& descriptor) { return firmware_.OnScanReply(descriptor); });
}

}  // namespace kaldex
