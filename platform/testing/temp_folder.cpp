/*
 * Makes a uniquely named folder with mkdtemp and removes it with all its contents when its owner
 * goes or is assigned over. A move leaves the source with an empty path, so only one object ever
 * removes a folder. A folder that cannot be made ends the program.
 */
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace platform::testing {

namespace {

// Ends the program rather than throwing, so no test goes on with an empty path; the message also
// goes to stderr before the abort.
[[noreturn]] void FailToMake(const std::string& pattern, const std::string& why) {
    const std::string message = "cannot make the temporary folder " + pattern + ": " + why;
    ADD_FAILURE() << message;
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    std::abort();
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix, const std::filesystem::path& parent) {
    std::filesystem::path base = parent;
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) FailToMake(std::string(prefix) + ".XXXXXX", ec.message());
    }
    const std::string pattern = (base / (std::string(prefix) + ".XXXXXX")).string();
    std::string made = pattern;  // mkdtemp fills in the X's, even when it fails
    if (!::mkdtemp(made.data())) FailToMake(pattern, std::strerror(errno));
    path_ = made;
}

TempFolder::~TempFolder() {
    Remove();
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TempFolder::Remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    // Only reported: this runs in a destructor and an assignment that must not throw.
    if (ec)
        std::fprintf(stderr, "the temporary folder %s stays: %s\n", path_.c_str(),
                     ec.message().c_str());
    path_.clear();
}

}  // namespace platform::testing
