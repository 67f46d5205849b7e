/*
 * Carries out the boot loader's part of a start from the 4-byte mode block in the boot-shared
 * file: it resets the registry and file system, runs the download mode, or leaves everything as it
 * is. Test faults live in a "key = value" text file. SetBootLoaderFault rewrites that file after
 * checking the result with ParseBootLoaderFaults, and the download loop reads it again through
 * refreshFaults. Before the block is read, a flash staging copy left by a cut write is removed.
 * The block is cleared after a clean boot, or after a download that finished, found no host or
 * lost its host; any other outcome leaves it set, so the next start comes back here.
 */
#include "emulator/bootloader/boot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "emulator/bootloader/flash_writer.h"
#include "platform/registry/registry.h"
#include "shared/device_records.h"

namespace emulator {

namespace {

// Strips spaces, tabs and carriage returns at both ends, so "  refuse = 1\r" becomes "refuse = 1";
// a string of only those characters gives "".
std::string Trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r");
    auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The registry and the file system as a new handheld has them.
void CleanColdBoot(StateFolder& state) {
    // Every removal reports into `ec` and the error is ignored, because a file that is already
    // absent is normal here.
    std::error_code ec;
    // Let go of the hive before its files go.
    platform::registry::UseHive((state.RunDir() / "cold-boot.db").string());
    // Removes the hive file together with the side files a database of that name may have beside
    // it, so no stale journal is replayed into the new, empty hive.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path p = state.RegistryFile();
        p += suffix;
        std::filesystem::remove(p, ec);
    }
    std::filesystem::remove((state.RunDir() / "cold-boot.db"), ec);
    std::filesystem::remove_all(state.FsRoot(), ec);
    std::string why;
    // Ensure makes the default folders again; if it fails, the failure is only logged and the boot
    // goes on.
    if (!state.Ensure(&why)) std::fprintf(stderr, "handheld: cold boot: %s\n", why.c_str());
    platform::registry::UseHive(state.RegistryFile().string());
}

}  // namespace

std::filesystem::path BootLoaderFaultsFile(const ce::DeviceState& state) {
    return state.Dir() / "bootloader.txt";
}

bool ParseBootLoaderFaults(const std::string& text, BootLoaderFaults* out, std::string* error) {
    BootLoaderFaults f;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // The cut at '#' comes before trimming, so "silent = 1  # quiet" is read as "silent = 1".
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) return fail("no '='");
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (key == "refuse" || key == "silent" || key == "fail_flash") {
            if (value != "0" && value != "1") return fail("0 or 1 expected");
            bool on = value == "1";
            (key == "refuse" ? f.refuse : key == "silent" ? f.silent : f.failFlash) = on;
        } else if (key == "hardware_id") {
            // Two hex digits make one byte, in order: "0102030405060708" gives the id {0x01, 0x02,
            // ..., 0x08}.
            if (value.size() != 16 ||
                value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return fail("16 hex digits expected");
            std::array<std::uint8_t, 8> id{};
            for (std::size_t i = 0; i < 8; ++i)
                id[i] = static_cast<std::uint8_t>(std::stoul(value.substr(2 * i, 2), nullptr, 16));
            f.hardwareId = id;
        } else if (key == "gate" || key == "write_gate") {
            // Only a leading '/' is checked; whether the path exists is not checked here.
            if (value.empty() || value[0] != '/') return fail("an absolute path expected");
            (key == "gate" ? f.gate : f.writeGate) = value;
        } else if (key == "drop_after") {
            // Allowing at most 12 digits keeps stoull from ever overflowing: the largest accepted
            // value is 999999999999.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                value.size() > 12)
                return fail("a byte count expected");
            f.dropAfterBytes = std::stoull(value);
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    *out = f;
    return true;
}

// For "clear" the text stays empty, so the file is replaced by an empty one and no faults remain.
// For any other key, the whole new text is parsed before anything is written, so a bad key or
// value never reaches the file; the error's line number refers to that new text.
bool SetBootLoaderFault(const ce::DeviceState& state, const std::string& key,
                        const std::string& value, std::string* error) {
    const auto path = BootLoaderFaultsFile(state);
    std::string text;
    if (key != "clear") {
        // The other lines stay; a line of the same key is replaced.
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            // A line without '=' counts as a key in full. Blank lines give an empty key and are
            // dropped, so each rewrite also compacts the file.
            std::string k = Trim(line.substr(0, line.find('=')));
            if (!k.empty() && k != key) text += line + "\n";
        }
        text += key + " = " + value + "\n";
        BootLoaderFaults check;
        if (!ParseBootLoaderFaults(text, &check, error)) return false;
    }
    // Written beside and renamed, so the boot loader never reads half a file.
    auto tmp = path;
    tmp += ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            if (error) *error = "cannot write " + tmp.string();
            return false;
        }
    }
    std::error_code ec;
    // Replacing the file by rename means a reader sees either the old contents or the new, never a
    // mix.
    std::filesystem::rename(tmp, path, ec);
    if (ec && error) *error = ec.message();
    return !ec;
}

bool ReadBootModeBlock(const ce::DeviceState& state, std::array<std::uint8_t, 4>* block) {
    int fd = ::open(state.BootSharedFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Reads exactly the 4 block bytes at their fixed offset; a file too short to hold them gives n
    // below 4 and the read is reported as failed.
    ssize_t n = ::pread(fd, block->data(), 4, kBootModeBlockOffset);
    ::close(fd);
    return n == 4;
}

bool WriteBootModeBlock(const ce::DeviceState& state, const std::array<std::uint8_t, 4>& block) {
    int fd = ::open(state.BootSharedFile().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = PwriteAll(fd, block.data(), 4, kBootModeBlockOffset);
    // A failed close also counts as failure, so a write that the close reports as lost is not
    // taken as done.
    return ::close(fd) == 0 && ok;
}

BootStage RunBootStage(StateFolder& state, const std::atomic<bool>& stop, bool powerOn) {
    BootStage stage;
    std::array<std::uint8_t, 4> block{};
    // A write into the flash that the handheld's end cut short left its staging copy: the flash
    // itself is whole (the old one), the copy goes.
    if (RemoveFlashStaging(state.FlashFile()))
        std::fprintf(stderr, "handheld: boot loader: a cut flash write's copy removed\n");
    // Without a readable block, the stage stays at BootAction::Normal and the start is an ordinary
    // one.
    if (!ReadBootModeBlock(state, &block)) return stage;
    stage.action = DecideBoot(block);
    const std::array<std::uint8_t, 4> cleared{};

    if (stage.action == BootAction::CleanColdBoot) {
        std::fprintf(stderr, "handheld: clean cold boot\n");
        CleanColdBoot(state);
        // Clearing the block makes the next start an ordinary one; the result of the write is not
        // checked.
        WriteBootModeBlock(state, cleared);
        return stage;
    }
    if (stage.action != BootAction::Download) return stage;

    Profile profile;
    std::string why;
    // On failure the stage is returned with action Download and the block still set, so the next
    // start tries the download mode again.
    if (!state.LoadProfile(&profile, &why)) {
        std::fprintf(stderr, "handheld: boot loader: %s\n", why.c_str());
        return stage;
    }
    BootLoaderConfig config;
    config.hardwareId = profile.hardwareId;
    config.flashSize = profile.flashSize;
    config.bytesPerSecond = profile.usbSpeed;
    // Called for each opener of the port. The faults are reset first, and ParseBootLoaderFaults
    // assigns only on success, so a missing file or a bad one means no faults at all.
    config.refreshFaults = [path = BootLoaderFaultsFile(state)](BootLoaderFaults* faults) {
        *faults = {};
        std::ifstream in(path);
        if (!in) return;
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!ParseBootLoaderFaults(text.str(), faults, &error))
            std::fprintf(stderr, "handheld: boot loader faults ignored: %s\n", error.c_str());
    };
    // Without a flash file the stage is returned with the block still set, before any port is
    // served.
    if (!std::filesystem::exists(state.FlashFile())) {
        std::fprintf(stderr, "handheld: boot loader: no flash\n");
        return stage;
    }
    // Captures the flash path and size by value, so the callback does not depend on `state`
    // staying alive while the loader runs.
    config.writeFlash = [flash = state.FlashFile(), size = profile.flashSize](
                            std::span<const FlashPiece> pieces,
                            const std::function<bool()>& beforeEach) {
        std::string reason;
        if (WriteFlashAsOne(flash, size, pieces, beforeEach, &reason)) return true;
        std::fprintf(stderr, "handheld: boot loader: flash not written: %s\n", reason.c_str());
        return false;
    };
    std::fprintf(stderr, "handheld: boot loader in download mode\n");
    BootLoader loader(config);
    // A host that went away mid-download (its desktop ended or gave up) gets as long to come back
    // as a power-on gives the first one; then the handheld starts the ROM it has, its flash
    // untouched (a download is written whole or not at all).
    stage.download = loader.RunDownloadMode(stop, powerOn ? profile.powerOnDownloadWait : 0,
                                            profile.powerOnDownloadWait);
    stage.stats = loader.Stats();
    // Only Finished, NoHost and HostGone clear the block; PortFailed and any other outcome, such
    // as a stop, leave it set for the next start.
    if (stage.download == DownloadOutcome::Finished) {
        std::fprintf(stderr, "handheld: download written (%u regions)\n",
                     stage.stats.regionsWritten);
        WriteBootModeBlock(state, cleared);
    } else if (stage.download == DownloadOutcome::NoHost) {
        std::fprintf(stderr,
                     "handheld: no host came to the boot loader within %u ms of the power-on: "
                     "leaving the download mode with the flash as it was\n",
                     static_cast<unsigned>(profile.powerOnDownloadWait));
        WriteBootModeBlock(state, cleared);
    } else if (stage.download == DownloadOutcome::HostGone) {
        std::fprintf(stderr,
                     "handheld: the host left the boot loader without finishing and none came "
                     "back within %u ms: leaving the download mode with the flash as it was\n",
                     static_cast<unsigned>(profile.powerOnDownloadWait));
        WriteBootModeBlock(state, cleared);
    } else if (stage.download == DownloadOutcome::PortFailed) {
        std::fprintf(stderr, "handheld: boot loader: the USB port could not be created\n");
    }
    return stage;
}

}  // namespace emulator
