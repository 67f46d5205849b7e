#include "platform/ce/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/core/memory.h"
#include "platform/testing/temp_folder.h"

namespace {

class ModuleTest : public ::testing::Test {
  protected:
    platform::testing::TempFolder dir_{"zelk-module"};
};

TEST_F(ModuleTest, OwnExportsOnlyAndAFreshLoadAfterTheFileChanged) {
    auto file = dir_ / "agent.dll";
    std::filesystem::copy_file(TEST_MODULE_A, file);
    std::string why;
    auto m = ce::Module::LoadPrivateCopy(file, dir_ / "copies", &why);
    ASSERT_TRUE(m) << why;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "copies"));  // the copy is mapped, not kept
    // An export in the form of the remote API's agent calls: input, answer out, no stream.
    using AgentCall = HRESULT (*)(DWORD, BYTE*, DWORD*, BYTE**, void*);
    auto echo = reinterpret_cast<AgentCall>(m->Export("Echo"));
    ASSERT_NE(echo, nullptr);
    BYTE* in = static_cast<BYTE*>(LocalAlloc(LPTR, 3));
    in[0] = 42;
    DWORD cb = 0;
    BYTE* out = nullptr;
    EXPECT_EQ(echo(3, in, &cb, &out, nullptr), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 42);
    LocalFree(out);
    // What the module imports or its libraries define is not its export.
    EXPECT_EQ(m->Export("LocalAlloc"), nullptr);
    EXPECT_EQ(m->Export("malloc"), nullptr);
    EXPECT_EQ(m->Export(""), nullptr);
    // A data object of the module is no function.
    EXPECT_EQ(m->Export("Tag"), nullptr);

    EXPECT_FALSE(m->SourceChanged(file));
    std::filesystem::remove(file);
    EXPECT_TRUE(m->SourceChanged(file));
    std::filesystem::copy_file(TEST_MODULE_B, file);
    EXPECT_TRUE(m->SourceChanged(file));
    // The old module still works after its file went.
    in = static_cast<BYTE*>(LocalAlloc(LPTR, 1));
    EXPECT_EQ(echo(1, in, &cb, &out, nullptr), S_OK);
    LocalFree(out);
}

TEST_F(ModuleTest, WhatIsNoModuleIsReported) {
    std::string why;
    EXPECT_FALSE(ce::Module::LoadPrivateCopy(dir_ / "missing.dll", dir_.Path(), &why));
    EXPECT_NE(why.find("missing.dll"), std::string::npos);
    auto junk = dir_ / "junk.dll";
    {
        std::ofstream f(junk);
        f << "not a module";
    }
    EXPECT_FALSE(ce::Module::LoadPrivateCopy(junk, dir_ / "copies", &why));
    EXPECT_NE(why.find("cannot load"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "copies"));
}

}  // namespace
