#pragma once
// Helpers of the configuration file tests: the table-driven services and
// protocols database (so that texts do not depend on the machine's /etc
// files) and a scratch directory.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/protocol_tables.h"
#include "config/records.h"
#include "config/service_text.h"
#include "config/text.h"
#include "support/fake_services.h"
#include "support/temp_directory.h"

namespace kaldex::test {

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// m, b, c: the options manual only, bundling, compression.
inline void AddTarget(TargetList& list, const char* host, const char* phone, const char* layer2, const char* layer3,
                      int timeout, int m, int b, int c, const char* sender, const char* receiver) {
    ConnectionTarget* t = CloneTarget(ConnectionTarget{});
    CopyText(t->hostName, host);
    CopyText(t->phoneNumber, phone);
    t->layer2 = Layer2Definitions().FindByName(layer2);
    t->layer2Type = t->layer2 != nullptr ? t->layer2->base : kLayer2BaseX75;
    t->layer3 = Layer3Definitions().FindByName(layer3);
    t->layer3Type = t->layer3->base;
    t->timeout = timeout;
    t->manualOnly = m;
    t->bundling = b;
    t->compression = c;
    CopyText(t->senderPassword, sender);
    CopyText(t->receiverPassword, receiver);
    list.Append(t);
}

inline void AddRoute(RouteList& list, const char* mask, const char* match, const char* gateway) {
    RouteEntry* r = CloneRoute(RouteEntry{});
    CopyText(r->netmask, mask);
    CopyText(r->match, match);
    CopyText(r->gateway, gateway);
    list.Append(r);
}

}  // namespace kaldex::test
