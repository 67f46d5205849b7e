// A test fixture: a handheld of the test's own, started, with this process's remote-API link up
// to it (CeRapiInit made; CeRapiUninit at the end). A 1 MB flash unless the test's Profile() says
// otherwise.
//
//   class CopyTest : public emulator::testing::LinkedHandheldTest {};
//   TEST_F(CopyTest, ...) { hh_.Control().Unplug(); ... }
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "emulator/testing/handheld_fixture.h"
#include "platform/rapi/rapi.h"

namespace emulator::testing {

class LinkedHandheldTest : public ::testing::Test {
  protected:
    // The handheld's factory settings for its first start.
    virtual std::map<std::string, std::string> Profile() const {
        return {{"flash_size", "0x100000"}};
    }
    void SetUp() override {
        for (const auto& [key, value] : Profile()) hh_.SetProfile(key, value);
        ASSERT_TRUE(hh_.Start());
        // A link that cannot come up fails the test instead of waiting for ever.
        platform::rapi::SetInitGiveUp(5000);
        ASSERT_EQ(CeRapiInit(), S_OK);
    }
    void TearDown() override { CeRapiUninit(); }

    HandheldProcess hh_;
};

}  // namespace emulator::testing
