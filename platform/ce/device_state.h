// The emulated handheld's state folder, as the OS layer sees it: where each part of the device
// lives. What goes into the files (the profile, the ROM, the memory areas) is the device model's
// business (see device_model.h); whoever emulates the device creates and fills the folder.
//
//   profile.txt      the device profile
//   flash.bin        the flash contents (written in place, never replaced, so mappings stay valid)
//   registry.db      the handheld's registry hive
//   fs/              the handheld's file system ("\Windows\..." is fs/Windows/...)
//   mem/             the memory areas every handheld process maps shared (boot-shared page,
//                    frame buffer, peripheral registers)
//   run/             what the running OS knows, private copies of loaded modules and started
//                    programs
//   rapi.sock        the remote-API link (the cradle), served while the handheld runs
//   control.sock     the handheld's control socket (tests, reboot requests)
//
// Every handheld process finds the folder through ZELK_DEVICE_STATE.
#pragma once

#include <filesystem>

namespace ce {

class DeviceState {
  public:
    explicit DeviceState(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& Dir() const { return dir_; }
    std::filesystem::path ProfileFile() const { return dir_ / "profile.txt"; }
    std::filesystem::path FlashFile() const { return dir_ / "flash.bin"; }
    std::filesystem::path RegistryFile() const { return dir_ / "registry.db"; }
    std::filesystem::path FsRoot() const { return dir_ / "fs"; }
    std::filesystem::path MemDir() const { return dir_ / "mem"; }
    std::filesystem::path BootSharedFile() const { return MemDir() / "bootshared.bin"; }
    std::filesystem::path FrameBufferFile() const { return MemDir() / "framebuffer.bin"; }
    std::filesystem::path RegisterFile() const { return MemDir() / "registers.bin"; }
    std::filesystem::path RunDir() const { return dir_ / "run"; }
    std::filesystem::path OsInfoFile() const { return RunDir() / "os.txt"; }
    std::filesystem::path RapiSocket() const { return dir_ / "rapi.sock"; }
    std::filesystem::path ControlSocket() const { return dir_ / "control.sock"; }

  private:
    std::filesystem::path dir_;
};

// The state folder of this process (ZELK_DEVICE_STATE unless set), "" when none.
std::filesystem::path StateDir();
void SetStateDir(const std::filesystem::path& dir);

}  // namespace ce
