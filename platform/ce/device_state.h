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
//                    programs, the card in the slot (card.txt), the UI folder its programs meet
//                    in (ui/)
//   rapi.sock        the remote-API link (the cradle), served while the handheld runs
//   control.sock     the handheld's control socket (tests, reboot requests)
//
// Every handheld process finds the folder through ZELK_DEVICE_STATE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.h"

namespace ce {

// A storage card in one of the slots.
struct StorageCard {
    std::u16string name;         // its folder at the top of the file system ("CF Card")
    std::filesystem::path host;  // the host folder that is the card
    std::string kind;            // its slot: "cf" or "sd"
    bool readOnly = false;       // write-protected: read as any card, every change refused
    std::optional<std::uint64_t> capacity = std::nullopt;  // its size when limited (one that fills)
};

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
    // Where the handheld's programs meet (their PLATFORM_UI_DIR): windows, named events, the
    // running programs of this handheld only.
    std::filesystem::path UiDir() const { return dir_ / "run" / "ui"; }
    // The programs the handheld's processes started: "<pid>.pid" holds the pid, the handheld
    // path and the command line, a line each.
    std::filesystem::path ProgramsDir() const { return dir_ / "run" / "programs"; }
    // The storage cards in the two slots (CF and SD), in the order they came in: each its name
    // ("CF Card", "Storage Card"), its host folder and its kind ("cf" or "sd"), a line each.
    std::filesystem::path CardFile() const { return dir_ / "run" / "card.txt"; }

    // The file system as the handheld's programs see it: fs/ with the storage cards in the slots
    // mounted at their names.
    platform::fs::DeviceRoot FileSystem() const;
    // The first card that came in: its name and host folder; false when both slots are empty.
    bool LoadCard(std::u16string* name, std::filesystem::path* host) const;
    // Every card in the slots, in the order they came in.
    std::vector<StorageCard> LoadCards() const;
    // Records the cards (the whole list, replacing the file at once); false when it cannot.
    bool SaveCards(const std::vector<StorageCard>& cards) const;
    std::filesystem::path OsInfoFile() const { return RunDir() / "os.txt"; }
    std::filesystem::path RapiSocket() const { return dir_ / "rapi.sock"; }
    std::filesystem::path ControlSocket() const { return dir_ / "control.sock"; }

  private:
    std::filesystem::path dir_;
};

// Where a headless-operator script waits for the next start of a program, by its file name
// ("\Veta\Button.exe" and "button.exe" are one program): that start takes it.
std::filesystem::path ScriptFileFor(const DeviceState& state, std::u16string_view program);
// What the start that took a script did with it, beside the script ("BUTTON.EXE.transcript"):
// "ok <command>" a line, or "FAILED line N: ..." (platform/ui/script.h).
std::filesystem::path TranscriptFileFor(const std::filesystem::path& script);
// The last failed script of the handheld: "<program>: FAILED line N: <command>: <why>".
std::filesystem::path ScriptFailureFile(const DeviceState& state);
// After the start of `program` that took the script (moved to `taken`) and wrote what it did to
// `transcript` has ended: a failure is
// kept as the handheld's last script failure; a script that start never reached (it ended before
// its first command, as a second start that finds the program running does) waits again at
// `script` for the next start, unless another one waits there already. `taken` goes.
void SettleScript(const std::filesystem::path& taken, const std::filesystem::path& script,
                  const std::filesystem::path& transcript, const std::string& program);

// The state folder of this process (ZELK_DEVICE_STATE unless set), "" when none.
std::filesystem::path StateDir();
void SetStateDir(const std::filesystem::path& dir);

}  // namespace ce
