// A meeting folder of the test process's own (PLATFORM_UI_DIR) for its windows, named events and
// running programs, so that a window of another test process running at the same time (its own
// single-instance window, say) is not seen.
//
//   void SetUp() override { platform::testing::UsePrivateUiDirectory(); ... }
#pragma once

namespace platform::testing {

// Makes the folder at the first call and sets PLATFORM_UI_DIR to it; later calls keep it. The
// folder is removed when the process ends.
void UsePrivateUiDirectory();

}  // namespace platform::testing
