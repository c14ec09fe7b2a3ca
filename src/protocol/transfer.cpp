// Configuration transfer: reading the three tables, writing the differences,
// router settings and password.

#include "protocol/protocol.h"

namespace kaldex {

void Protocol::ReadConfiguration(std::uint16_t, std::uint16_t, std::uint16_t, ReadFinalFn) {}
void Protocol::WriteConfiguration(TargetList*, const TargetList*, RouteList*, const RouteList*,
                                  FilterList*, const FilterList*, CountFn) {}
void Protocol::WriteSettings(CountFn, const RouterSettings&) {}
void Protocol::SetRouterPassword(CountFn, std::string_view, std::string_view, bool) {}
int Protocol::OnSetPasswordResult(Ipv4Value, std::uint16_t, const PayloadReader&) { return kNotExpected; }
int Protocol::OnWriteSettingsResult(Ipv4Value, std::uint16_t, const PayloadReader&) { return kNotExpected; }
int Protocol::FinishResult(Command, const PayloadReader&) { return kNotExpected; }
int Protocol::OnEntryData(Ipv4Value, std::uint16_t, const PayloadReader&) { return kNotExpected; }
int Protocol::OnWriteEntryResult(Ipv4Value, std::uint16_t, const PayloadReader&) { return kNotExpected; }
void Protocol::ReadNextTable() {}
void Protocol::SendReadEntry() {}
void Protocol::TableRead() {}
void Protocol::WriteStep() {}

}  // namespace kaldex
