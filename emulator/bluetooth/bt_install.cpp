/*
 * Copies the Bluetooth SDK library from the program's folder into the handheld's \Windows when the
 * installed copy is older or differs in size.
 */
#include "emulator/bluetooth/bt_install.h"

#include <unistd.h>

namespace emulator::bt {

void InstallSdk(const StateFolder& state, const std::filesystem::path& programDir) {
    const auto from = programDir / kSdkFile;
    const auto to = state.FsRoot() / "Windows" / kSdkFile;
    std::error_code ec;
    if (!std::filesystem::exists(from, ec)) return;
    if (std::filesystem::exists(to, ec) &&
        std::filesystem::last_write_time(to, ec) >= std::filesystem::last_write_time(from, ec) &&
        std::filesystem::file_size(to, ec) == std::filesystem::file_size(from, ec))
        return;
    std::filesystem::create_directories(to.parent_path(), ec);
    // The copy is made under a name that carries this process's id and then renamed over the
    // target; errors are silent, and a partial copy is removed.
    const auto part = to.parent_path() / (std::string(kSdkFile) + "." + std::to_string(::getpid()));
    std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(part, to, ec);
    if (ec) std::filesystem::remove(part, ec);
}

}  // namespace emulator::bt
