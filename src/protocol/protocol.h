#pragma once
// The router protocol: the dispatcher and its five procedures, one part each
// (discovery, log-in, configuration transfer, line monitoring, firmware
// download). The state rules and the theory of operation are in admission.h.

#include <cstdint>
#include <utility>

#include "protocol/admission.h"
#include "protocol/discovery.h"
#include "protocol/dispatcher.h"
#include "protocol/firmware.h"
#include "protocol/login.h"
#include "protocol/monitor.h"
#include "protocol/transfer.h"
#include "transport/transaction_engine.h"

namespace kaldex {

class Protocol {
public:
    using ErrorReport = Dispatcher::ErrorReport;

    explicit Protocol(TransactionEngine& engine);
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // Opens the endpoint through the engine; its nonzero result is returned unchanged.
    int StartProtocol(ErrorReport errorReport, Ipv4Value scanAddress) {
        return dispatcher_.Start(std::move(errorReport), scanAddress);
    }

    RouterDiscovery& Discovery() { return discovery_; }
    RouterLogin& Login() { return login_; }
    ConfigurationTransfer& Transfer() { return transfer_; }
    LineMonitor& Monitor() { return monitor_; }
    FirmwareDownload& Firmware() { return firmware_; }

    ProtocolState State() const { return dispatcher_.State(); }
    // A reliable request still waits for its acknowledgement.
    bool RequestPending() const { return dispatcher_.RequestPending(); }
    Ipv4Value LoggedInRouter() const { return dispatcher_.LoggedInRouter(); }

private:
    Dispatcher dispatcher_;
    RouterDiscovery discovery_{dispatcher_};
    RouterLogin login_{dispatcher_};
    ConfigurationTransfer transfer_{dispatcher_};
    LineMonitor monitor_{dispatcher_};
    FirmwareDownload firmware_{dispatcher_};
};

}  // namespace kaldex
