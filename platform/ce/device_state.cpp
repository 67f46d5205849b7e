#include "platform/ce/device_state.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/core/text.h"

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

std::filesystem::path ScriptFileFor(const DeviceState& state, std::u16string_view program) {
    const auto slash = program.find_last_of(u"\\/");
    std::u16string name(slash == std::u16string_view::npos ? program : program.substr(slash + 1));
    return state.RunDir() / "scripts" / (platform::WideToUtf8(platform::ToUpper(name)) + ".script");
}

platform::fs::DeviceRoot DeviceState::FileSystem() const {
    platform::fs::DeviceRoot root(FsRoot());
    std::u16string name;
    std::filesystem::path host;
    if (LoadCard(&name, &host)) root.Mount(name, host);
    return root;
}

bool DeviceState::LoadCard(std::u16string* name, std::filesystem::path* host) const {
    std::ifstream in(CardFile());
    std::string n, h;
    if (!std::getline(in, n) || !std::getline(in, h) || n.empty() || h.empty()) return false;
    *name = platform::Utf8ToWide(n);
    *host = h;
    return true;
}

}  // namespace ce
