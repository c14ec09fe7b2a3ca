#pragma once
// A name service answering from a table and counting the questions, and a
// guard that switches name resolution on with it for one test.

#include <map>
#include <string>

#include "transport/address.h"

namespace kaldex::test {

class FakeNameService final : public NameService {
public:
    FakeNameService() = default;
    explicit FakeNameService(std::map<Ipv4Value, std::string> table) : names(std::move(table)) {}

    bool NameOf(Ipv4Value address, std::string& name) override {
        ++reverse[address];
        auto it = names.find(address);
        if (it == names.end()) return false;
        name = it->second;
        return true;
    }
    bool AddressOf(const std::string& name, Ipv4Value& address) override {
        ++forward;
        for (const auto& [value, text] : names)
            if (text == name) {
                address = value;
                return true;
            }
        return false;
    }

    std::map<Ipv4Value, std::string> names;
    std::map<Ipv4Value, int> reverse;  // reverse lookups per address
    int forward = 0;
};

// Name resolution on through the given service (cache emptied) until the end of the scope.
class ScopedNameResolution {
public:
    explicit ScopedNameResolution(NameService& service) {
        UseNameService(&service);
        SetNameResolution(true);
    }
    ~ScopedNameResolution() {
        SetNameResolution(false);
        UseNameService(nullptr);
    }
    ScopedNameResolution(const ScopedNameResolution&) = delete;
    ScopedNameResolution& operator=(const ScopedNameResolution&) = delete;
};

}  // namespace kaldex::test
