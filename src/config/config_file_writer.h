#pragma once
// The configuration text file: a commented header with the router's settings
// and the known protocols, then the sections "Line_Targets:",
// "Routing_Data:" and "Filter_Data:" with one data line per record.

#include <string>
#include <string_view>

#include "config/records.h"
#include "config/router_configuration.h"

namespace kaldex {

// Written in place of an empty sender password when a receiver password
// follows; the reader takes it as no password.
inline constexpr const char* kNoPasswordToken = "/";

// The whole file as text. Targets without a layer-2 definition are left out.
std::string ConfigurationFileText(const TargetList& targets, const RouteList& routes, const FilterList& filters,
                                  const RouterSettings& settings);

// Writes the file through a temporary file, so a failed save keeps the
// previous one. 0 on success, otherwise the errno of the failure (the
// targets dialog shows "Fehler beim Schreiben der Datei!\n" and its text).
int WriteConfigurationFile(const std::string& path, const TargetList& targets, const RouteList& routes,
                           const FilterList& filters, const RouterSettings& settings);

// The working lists and settings of a configuration.
int WriteConfigurationFile(const std::string& path, const RouterConfiguration& configuration);

// The longest file name the volume of the directory takes; 12 when the
// system cannot say.
long MaxFileNameLength(const std::string& directory);

// The file a router's configuration is saved to by default: the router's
// name cut to leave room for ".cfg", every "." replaced by "_", then ".cfg"
// (192.168.0.1 gives 192_168_0_1.cfg).
std::string DefaultConfigurationFileName(std::string_view routerName, long maxNameLength);

}  // namespace kaldex
