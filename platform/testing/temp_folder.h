// A fresh folder of the test's own, removed with everything in it when the object goes.
//
//   class MyTest : public ::testing::Test {
//     protected:
//       platform::testing::TempFolder dir_{"my-test"};  // /tmp/my-test.Ab12Cd, mode 0700
//   };
//   ... std::ofstream(dir_ / "input.bin") << bytes; Run(dir_.String()); ...
//
// The folder is made under the system temp folder (TMPDIR, else /tmp) unless a parent is given;
// a fixture that puts unix sockets inside passes "/tmp" to keep their paths short. A folder that
// cannot be made ends the test program with the reason: a test never runs on an empty path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::testing {

class TempFolder {
  public:
    explicit TempFolder(std::string_view prefix, const std::filesystem::path& parent = {});
    ~TempFolder();
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty only once moved from.
    const std::filesystem::path& Path() const { return path_; }
    std::string String() const { return path_.string(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    void Remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace platform::testing
