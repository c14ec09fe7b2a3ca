#pragma once
// A home of the test program's own: HOME and the XDG directories point into
// a fresh directory while it lives, so that no test (nor Qt's file dialogs,
// nor a program a test starts) reads or writes the home of whoever runs it.
// A test that sets one of them itself still restores the value set here.

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_directory.h"

namespace kaldex::test {

class PrivateHome {
public:
    PrivateHome() {
        if (dir_.Path().empty()) {
            perror("kaldex tests: no directory for a private home");
            abort();
        }
        const std::string home = dir_.Path();
        Point("HOME", home);
        Point("XDG_CONFIG_HOME", home + "/.config");
        Point("XDG_DATA_HOME", home + "/.local/share");
        Point("XDG_STATE_HOME", home + "/.local/state");
        Point("XDG_CACHE_HOME", home + "/.cache");
        // Qt wants its runtime directory owned by the user and private.
        Point("XDG_RUNTIME_DIR", home + "/runtime");
        std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& Path() const { return dir_.Path(); }

private:
    static void Point(const char* name, const std::string& path) {
        std::filesystem::create_directories(path);
        setenv(name, path.c_str(), 1);
    }

    TempDirectory dir_;
};

}  // namespace kaldex::test
