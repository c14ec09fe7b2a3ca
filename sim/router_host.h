#pragma once
// What a simulated router gets from outside: sending, timers, moving to
// another address and keeping its flash. The router itself never touches a
// socket or a clock, so that tests can run it on virtual time.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "sim/model.h"
#include "sim/wire.h"

namespace kaldex::sim {

// Router behaviour under test or demonstration.
struct RouterFaults {
    bool flashFail = false;      // every flash write answers 12 and changes nothing
    bool noAck = false;          // numbered requests are neither acknowledged nor executed
    bool incomingCalls = false;  // partners call in now and then
};

// Durations in milliseconds.
struct RouterTiming {
    int replyRepeat = 1000;
    int replySends = 5;
    int resetToLoader = 2000;
    int restart = 1500;
    int dialStep = 1000;  // state 1 to 2
    int connect = 2000;   // state 2 to 3: a call connects after about three seconds
    int clearStep = 500;  // states 4 and 5
    int tick = 1000;      // counters and status reports
    int repeatWindow = 10000;
    int challengeValid = 120000;
    int loaderSettle = 5000;  // a short last block without FirmwareEnd
    int chargeEvery = 6;      // seconds per charge unit while connected
};

class Router;

class RouterHost {
public:
    using TimerId = std::uint64_t;
    virtual ~RouterHost() = default;
    // The bytes are only borrowed for the call.
    virtual void Send(Router& from, Address to, std::span<const std::uint8_t> datagram) = 0;
    virtual TimerId Schedule(int milliseconds, std::function<void()> function) = 0;
    virtual void Cancel(TimerId id) = 0;  // 0 and unknown ids are ignored
    virtual std::int64_t NowMs() = 0;
    // Serve at another address from now on; false when that is not possible.
    virtual bool Move(Router& router, Address to) = 0;
    // The flash has changed and must be kept.
    virtual void Store(Router& router) = 0;
    virtual void Note(Router& router, const std::string& text) = 0;
    virtual std::uint32_t Random() = 0;
    virtual const RouterFaults& Faults() = 0;
    virtual const RouterTiming& Timing() = 0;
};

}  // namespace kaldex::sim
