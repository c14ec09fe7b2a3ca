#pragma once
// The flash of every simulated router lives in a state directory, one JSON
// file per router ("router-1.json", "router-2.json", ... in router order).
// Files are replaced atomically: written to a temporary file in the same
// directory and renamed over the old one, so a crash leaves either the old or
// the new flash, never half of each.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/demo_routers.h"
#include "sim/model.h"

namespace kaldex::sim {

nlohmann::ordered_json ToJson(const RouterFlash& flash);
// False with a message naming the field when the document is not a router.
bool FromJson(const nlohmann::ordered_json& json, RouterFlash& flash, std::string& error);

bool SaveRouterFile(const std::filesystem::path& file, const RouterFlash& flash, std::string& error);
// Writes a temporary file beside the target, flushed to disk, and renames it
// over the target: a failed or interrupted write leaves the old file.
bool ReplaceFileWhole(const std::filesystem::path& file, std::string_view bytes, std::string& error);
bool LoadRouterFile(const std::filesystem::path& file, RouterFlash& flash, std::string& error);

struct StoredRouter {
    std::filesystem::path file;
    RouterFlash flash;
};

// The routers of a state directory in order. A missing directory, or one
// without router files, is created and filled with the demo set.
bool LoadStateDirectory(const std::filesystem::path& directory, std::vector<StoredRouter>& routers, std::string& error);
std::filesystem::path RouterFile(const std::filesystem::path& directory, std::size_t number);

// $XDG_STATE_HOME/velmond-sim, else ~/.local/state/velmond-sim, else
// ./velmond-sim-state.
std::filesystem::path DefaultStateDirectory();

}  // namespace kaldex::sim
