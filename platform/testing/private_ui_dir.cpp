/*
 * Makes one private folder under /tmp per test process at the first call, points PLATFORM_UI_DIR
 * at it and removes it at exit; a failed mkdtemp is never retried.
 */
#include "platform/testing/private_ui_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace platform::testing {

namespace {

std::string& Folder() {
    // Never freed, so the exit handler can still read it.
    static std::string* folder = new std::string;
    return *folder;
}

}  // namespace

void UsePrivateUiDirectory() {
    static const bool done = [] {
        char pattern[] = "/tmp/zelk-test-ui-XXXXXX";
        if (!::mkdtemp(pattern)) return false;
        Folder() = pattern;
        ::setenv("PLATFORM_UI_DIR", pattern, 1);
        // The folder goes with the test process.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return true;
    }();
    (void)done;
}

}  // namespace platform::testing
