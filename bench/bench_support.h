#pragma once
// What the benchmarks against velmond-sim share: the loopback round trip
// that every timed operation is compared with, and the samples of one
// benchmark with their medians. See bench_sim.cpp for the definitions.

#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/posix_socket.h"

namespace kaldex::bench {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One 6-byte datagram there and back, both ends in this thread.
class LoopbackProbe {
public:
    bool Open() { return a_.Open(15321) == 0 && b_.Open(15322) == 0; }

    // Seconds per round trip over the given number of them.
    double RoundTrip(int rounds) {
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            a_.SendTo(0x7F000904u, 15322, datagram_, sizeof datagram_);
            Await(b_);
            b_.SendTo(0x7F000001u, 15321, datagram_, sizeof datagram_);
            Await(a_);
        }
        return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
    }

    // The median of many batches, for the headline figure.
    double SteadyRoundTrip() {
        RoundTrip(1000);  // warm up
        std::vector<double> batches;
        for (int batch = 0; batch < 25; ++batch) batches.push_back(RoundTrip(1000));
        return Median(batches);
    }

private:
    void Await(PosixUdpSocket& s) {
        pollfd fd{s.Handle(), POLLIN, 0};
        ::poll(&fd, 1, 1000);
        Ipv4Value from = 0;
        std::size_t n = 0;
        s.Receive(from, buffer_, sizeof buffer_, n);
    }

    PosixUdpSocket a_{0x7F000001u};
    PosixUdpSocket b_{0x7F000904u};
    std::uint8_t datagram_[6] = {0xFF, 0x00, 0, 0, 0, 1};
    std::uint8_t buffer_[16] = {};
};

// Round trips measured before each timed operation (about a millisecond).
constexpr int kProbeRounds = 300;

inline LoopbackProbe& Probe() {
    static LoopbackProbe probe;
    return probe;
}

// The timed operations of one benchmark, each with the loopback round trip
// measured just before it.
class Samples {
public:
    explicit Samples(std::uint64_t roundTrips, std::uint64_t datagrams)
        : roundTrips_(roundTrips), datagrams_(datagrams) {}

    void MeasureRoundTrip() {
        Probe().RoundTrip(kProbeRounds / 3);  // warm up: the caches hold the last operation
        rtt_ = Probe().RoundTrip(kProbeRounds);
    }

    // False (and the benchmark ends) unless exactly the expected datagrams went over the wire.
    bool Add(benchmark::State& state, double elapsed, std::uint64_t datagrams) {
        if (datagrams != datagrams_) {
            const std::string why = std::to_string(datagrams) + " datagrams instead of " + std::to_string(datagrams_);
            state.SkipWithError(why.c_str());
            return false;
        }
        state.SetIterationTime(elapsed);
        seconds_.push_back(elapsed);
        rtts_.push_back(rtt_);
        ratios_.push_back(elapsed / (static_cast<double>(roundTrips_) * rtt_));
        return true;
    }

    // Counters named with the prefix, for several sets in one benchmark.
    void Report(benchmark::State& state, const std::string& prefix = "") const {
        const double rtt = Median(rtts_);
        state.counters[prefix + "round_trips"] = static_cast<double>(roundTrips_);
        state.counters[prefix + "rtt_us"] = rtt * 1e6;
        state.counters[prefix + "limit_ms"] = static_cast<double>(roundTrips_) * rtt * 1e3;
        state.counters[prefix + "median_ms"] = Median(seconds_) * 1e3;
        state.counters[prefix + "ratio"] = Median(ratios_);
    }

private:
    std::uint64_t roundTrips_;
    std::uint64_t datagrams_;
    double rtt_ = 0;
    std::vector<double> seconds_;
    std::vector<double> rtts_;
    std::vector<double> ratios_;
};

}  // namespace kaldex::bench
