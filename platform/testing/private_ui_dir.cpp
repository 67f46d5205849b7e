#include "platform/testing/private_ui_dir.h"

#include <stdlib.h>

namespace platform::testing {

void UsePrivateUiDirectory() {
    static const bool done = [] {
        char pattern[] = "/tmp/zelk-test-ui-XXXXXX";
        if (::mkdtemp(pattern)) ::setenv("PLATFORM_UI_DIR", pattern, 1);
        return true;
    }();
    (void)done;
}

}  // namespace platform::testing
