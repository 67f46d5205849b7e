// Agent calls for tests of the link: invokes an export and gives the answer back as bytes.
//
//   auto r = emulator::testing::Invoke(u"testagent", u"Echo", {1, 2, 3});
//   EXPECT_EQ(r.hr, S_OK);
//   EXPECT_EQ(r.output, (std::vector<std::uint8_t>{1, 2, 3}));
//   DWORD calls = emulator::testing::Word(emulator::testing::Invoke(u"testagent", u"CountCalls"));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/core/memory.h"
#include "platform/rapi/rapi.h"

namespace emulator::testing {

struct InvokeResult {
    HRESULT hr;
    bool hasOutput;
    std::vector<std::uint8_t> output;
};

// Calls `function` of `module` with `input` (no input block when empty).
inline InvokeResult Invoke(const char16_t* module, const char16_t* function,
                           std::vector<std::uint8_t> input = {}) {
    BYTE* block = nullptr;
    if (!input.empty()) {
        block = static_cast<BYTE*>(LocalAlloc(LPTR, input.size()));
        std::memcpy(block, input.data(), input.size());
    }
    DWORD cb = 0;
    BYTE* out = nullptr;
    HRESULT hr = CeRapiInvoke(module, function, static_cast<DWORD>(input.size()), block, &cb, &out,
                              nullptr, 0);
    InvokeResult r{hr, out != nullptr, {}};
    if (out) {
        r.output.assign(out, out + cb);
        EXPECT_EQ(LocalFree(out), nullptr);
    }
    return r;
}

// The u32 of a 4-byte answer (0 for any other answer).
inline DWORD Word(const InvokeResult& r) {
    DWORD v = 0;
    if (r.output.size() == 4) std::memcpy(&v, r.output.data(), 4);
    return v;
}

}  // namespace emulator::testing
