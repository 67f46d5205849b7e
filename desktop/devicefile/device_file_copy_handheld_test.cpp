// The copy through the remote API to an emulated handheld.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/devicefile/device_file_copy.h"
#include "emulator/testing/linked_handheld_test.h"
#include "platform/rapi/rapi.h"
#include "platform/testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class CopyToHandheldTest : public emulator::testing::LinkedHandheldTest {
  protected:
    void SetUp() override {
        LinkedHandheldTest::SetUp();
        if (HasFatalFailure()) return;
    }
    int Copy(const fs::path& desktop) {
        return CopyFileToDevice(desktop.c_str(), u"\\Windows\\AGENT.DLL", RapiFileCalls());
    }
    fs::path Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    std::string Device(const std::string& rel) {
        std::ifstream in(hh_.HostFile(rel), std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    platform::testing::TempFolder dir_{"devcopy_hh"};
};

TEST_F(CopyToHandheldTest, WritesTheWholeFileInPiecesAndReplacesAnOldOne) {
    std::string data(40000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + i / 300);
    ASSERT_EQ(Copy(Write("a", std::string(90000, 'x'))), 0);
    ASSERT_EQ(Copy(Write("b", data)), 0);
    EXPECT_EQ(Device("Windows/AGENT.DLL"), data);
}

TEST_F(CopyToHandheldTest, AShortWriteIsAFailedCopy) {
    ASSERT_TRUE(hh_.Control().ShortWrites(1));
    EXPECT_EQ(Copy(Write("a", std::string(40000, 'y'))), -1);
}

TEST_F(CopyToHandheldTest, MissingDesktopFileFailsAndLeavesTheDeviceFile) {
    ASSERT_EQ(Copy(Write("a", "old")), 0);
    EXPECT_EQ(Copy(dir_ / "missing"), -1);
    EXPECT_EQ(Copy(""), -1);
    EXPECT_EQ(Device("Windows/AGENT.DLL"), "old");
}

TEST_F(CopyToHandheldTest, EmptyDesktopFileFailsAndLeavesAnEmptyDeviceFile) {
    EXPECT_EQ(Copy(Write("empty", "")), -1);
    EXPECT_EQ(Device("Windows/AGENT.DLL"), "");
}

TEST_F(CopyToHandheldTest, LostLinkFailsTheCopy) {
    ASSERT_TRUE(hh_.Control().Unplug());
    EXPECT_EQ(Copy(Write("a", "data")), -1);
}

}  // namespace
