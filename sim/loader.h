#pragma once
// The router's loader. It takes LoaderStart for its hardware address
// (moving to the address it carries), stores blocks at their offsets, and
// on FirmwareEnd checks the image and its configuration records. A good
// image replaces the flash and the router restarts with it; a bad one
// leaves the flash alone and the loader waiting for another try. Scans are
// the router's business, not the loader's.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "sim/flash_memory.h"
#include "sim/router_host.h"
#include "sim/workstation_link.h"

namespace kaldex::sim {

class Loader {
public:
    // `restart` is called once a good image is in the flash.
    Loader(Router& router, RouterHost& host, WorkstationLink& link, FlashMemory& flash, std::function<void()> restart)
        : router_(router), host_(host), link_(link), flash_(flash), restart_(std::move(restart)) {}
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Waits for a LoaderStart, with nothing received yet.
    void Reset();
    void OnDatagram(Address source, std::uint16_t command, std::uint16_t sequence,
                    std::span<const std::uint8_t> datagram);
    // The workstation that loaded the image, told when the router is back; 0 after.
    Address TakePeer() { return std::exchange(peer_, 0); }

private:
    void Start(Address source, std::span<const std::uint8_t> payload);
    void Block(Address source, std::span<const std::uint8_t> payload);
    void Cover(std::uint32_t offset, std::uint32_t length);
    void FinishImage();

    Router& router_;
    RouterHost& host_;
    WorkstationLink& link_;
    FlashMemory& flash_;
    std::function<void()> restart_;
    Address peer_ = 0;
    std::vector<std::uint8_t> image_;
    std::map<std::uint32_t, std::uint32_t> blocks_;  // covered ranges: offset -> length
    bool imageTooLarge_ = false;
    RouterHost::TimerId settleTimer_ = 0;
};

}  // namespace kaldex::sim
