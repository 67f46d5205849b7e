// GetZLK62Info's unload hook: the library carries its own copy of the platform, whose state would
// otherwise stay behind on the installer's heap at each unload. IsTargetPDA has ended every thread
// of the library before it returned, so none runs here any more.
#include "platform/core/process_state.h"

namespace {

__attribute__((destructor)) void ReleasePlatformOnUnload() {
    platform::ReleaseProcessState();
}

}  // namespace
