// Line status, dialling and hanging up, accounting.

#include "protocol/protocol.h"

namespace kaldex {

// These bodies leave all state unchanged and call none of the functions they receive, so no status
// report, acknowledgement or accounting list is passed back.
void Protocol::StartStatus(StatusFn) {}
void Protocol::StopStatus() {}
void Protocol::ConnectTarget(std::uint16_t) {}
void Protocol::DisconnectChannel(int) {}
void Protocol::ReadAccounting(AccountingFn, TargetList*) {}
void Protocol::ReadAndResetAccounting(AccountingFn, TargetList*) {}
void Protocol::StartAccounting(AccountingFn, TargetList*, std::uint8_t) {}
void Protocol::SendAccountingRequest() {}
// Returns 0 without reading the payload.
int Protocol::OnStatusReport(Ipv4Value, std::uint16_t, const PayloadReader&) { return 0; }
// Returns kNotExpected, the code the transfer handlers give when no such reply is awaited.
int Protocol::OnAccountingData(Ipv4Value, std::uint16_t, const PayloadReader&) { return kNotExpected; }

}  // namespace kaldex
