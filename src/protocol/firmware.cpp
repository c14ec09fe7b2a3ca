// Firmware download with the configuration written into the image.

#include "protocol/protocol.h"

namespace kaldex {

int Protocol::DownloadFirmware(const HardwareAddress&, const RouterSettings&, const TargetList*,
                               const RouteList*, const FilterList*, ScanReplyFn, ProgressFn) {
    return 0;
}
void Protocol::StartReset(const HardwareAddress&) {}
void Protocol::StartTransfer() {}
void Protocol::SendBlock() {}
void Protocol::LastBlockAcknowledged(Ipv4Value) {}
int Protocol::OnFirmwareScanReply(const RouterDescriptor&) { return 0; }
int Protocol::OnLoaderReady(Ipv4Value, std::uint16_t, const PayloadReader&) { return kNotExpected; }

}  // namespace kaldex
