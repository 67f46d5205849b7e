#include "platform/ce/device_state.h"

#include <cstdlib>
#include <mutex>

namespace fs = std::filesystem;

namespace ce {
namespace {

std::mutex g_stateDirLock;
fs::path g_stateDir;
bool g_stateDirSet = false;

}  // namespace

fs::path StateDir() {
    {
        std::lock_guard<std::mutex> g(g_stateDirLock);
        if (g_stateDirSet) return g_stateDir;
    }
    const char* env = std::getenv("ZELK_DEVICE_STATE");
    return env ? fs::path(env) : fs::path();
}

void SetStateDir(const fs::path& dir) {
    std::lock_guard<std::mutex> g(g_stateDirLock);
    g_stateDir = dir;
    g_stateDirSet = true;
}

}  // namespace ce
