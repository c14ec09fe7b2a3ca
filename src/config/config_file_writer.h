#pragma once
// The configuration text file: a commented header with the router's settings
// and the known protocols, then the sections "Line_Targets:",
// "Routing_Data:" and "Filter_Data:" with one data line per record.

#include <string>

#include "config/records.h"
#include "config/router_configuration.h"

namespace kaldex {

// Written in place of an empty sender password when a receiver password
// follows; the reader takes it as no password.
inline constexpr const char* kNoPasswordToken = "/";

// The whole file as text. Targets without a layer-2 definition are left out.
std::string ConfigurationFileText(const TargetList& targets, const RouteList& routes,
                                  const FilterList& filters, const RouterSettings& settings);

// Writes the file through a temporary file, so a failed save keeps the
// previous one. 0 on success, otherwise the errno of the failure (the
// targets dialog shows "Fehler beim Schreiben der Datei!\n" and its text).
int WriteConfigurationFile(const std::string& path, const TargetList& targets,
                           const RouteList& routes, const FilterList& filters,
                           const RouterSettings& settings);

// The working lists and settings of a configuration.
int WriteConfigurationFile(const std::string& path, const RouterConfiguration& configuration);

}  // namespace kaldex
