#pragma once
// The routers a fresh state directory starts with, and blank ones for
// addresses beyond the stored routers.

#include <cstddef>
#include <vector>

#include "sim/model.h"

namespace kaldex::sim {

// The demo routers, at 127.0.0.2 onward:
//  1 "Zentrale Hamburg"  no password, DSS1, dial-up, four targets
//  2 "Filiale Bremen"    password "geheim", 1TR6, dial-up
//  3 "Filiale Kiel"      reserved for the workstation 192.168.1.20, dial-up
//  4 "Labor Festverbindung"  leased line; its target uses an X.75 variant
//                        (block 2048, addresses 1/3, modulo 8, window 2)
//                        that no built-in definition has
std::vector<RouterFlash> DemoRouters();
// A router without password and with empty tables, for addresses beyond the stored ones.
RouterFlash BlankRouter(std::size_t number, Address address);

}  // namespace kaldex::sim
