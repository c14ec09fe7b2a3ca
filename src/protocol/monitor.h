#pragma once
// Line monitoring: status reports, dialling and hanging up, accounting.

#include <cstdint>
#include <functional>
#include <string>

#include "config/records.h"
#include "protocol/dispatcher.h"

namespace kaldex {

struct ChannelStatus {
    int state = 0;
    int detail = 0;
    std::string partner;
    std::string phoneNumber;
    std::uint32_t duration = 0;
    std::uint32_t chargeUnits = 0;
    std::uint32_t outgoingPackets = 0;
    std::uint32_t incomingPackets = 0;
};

struct LineStatus {
    ChannelStatus channel[2];
};

class LineMonitor final : public ProtocolPart {
public:
    using StatusFn = std::function<void(const LineStatus&)>;
    using AccountingFn = std::function<void(TargetList*)>;

    explicit LineMonitor(Dispatcher& core) : core_(core) {}

    // `acknowledged` is called once the router has acknowledged the request
    // (not when nothing was sent).
    void StartStatus(StatusFn status, TransactionEngine::Completion acknowledged = nullptr);
    void StopStatus(TransactionEngine::Completion acknowledged = nullptr);
    void ConnectTarget(std::uint16_t index, TransactionEngine::Completion acknowledged = nullptr);
    void DisconnectChannel(int channel, TransactionEngine::Completion acknowledged = nullptr);
    // The list must outlive the read (or CloseRouter come first); the result
    // function receives it filled.
    void ReadAccounting(AccountingFn result, TargetList* targets);
    void ReadAndResetAccounting(AccountingFn result, TargetList* targets);

private:
    // The dispatcher's side (ProtocolPart).
    int OnDatagram(Command command, Ipv4Value source, std::uint16_t sequence, const PayloadReader& payload) override;
    void ForgetRequest() override;
    void Forget() override;

    int OnStatusReport(const PayloadReader& payload);
    int OnAccountingData(const PayloadReader& payload);
    void StartAccounting(AccountingFn result, TargetList* targets, std::uint8_t mode);
    void SendAccountingRequest();

    Dispatcher& core_;
    StatusFn status_;
    AccountingFn accountingResult_;

    // Accounting read.
    struct AccountingContext {
        TargetList* targets = nullptr;
        std::size_t next = 0;
        std::uint8_t mode = 0;
    } accounting_;
};

}  // namespace kaldex
