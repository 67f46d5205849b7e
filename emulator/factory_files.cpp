/*
 * Writes the ROM's driver and program files into the handheld's "\Windows" folder. FactoryFiles
 * holds one fixed list of names and four-part versions, built on first use. InstallFactoryFiles
 * writes each listed file that is missing: a text line followed by a version block. It skips the
 * Power program when the real one is built, and then sets the file's times to a fixed past date.
 */
#include "emulator/factory_files.h"

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "platform/ce/version_block.h"

namespace emulator {

const std::vector<FactoryFile>& FactoryFiles() {
    static const std::vector<FactoryFile> files = {
        {"battdrvr.dll", {2, 1, 0, 1}},   {"backlight.dll", {2, 1, 0, 2}},
        {"ddi.dll", {2, 1, 3, 3}},        {"touch.dll", {2, 1, 0, 4}},
        {"wavedev.dll", {2, 1, 1, 5}},    {"keypad.dll", {2, 1, 0, 6}},
        {"serialusbfn.dll", {2, 1, 2, 7}}, {"sdmemory.dll", {2, 1, 0, 8}},
        {"flashdrv.dll", {2, 1, 4, 9}},   {"sdbus.dll", {2, 1, 0, 10}},
        {"pcmcia.dll", {2, 1, 0, 11}},    {"serial.dll", {2, 1, 0, 12}},
        {"nleddrv.dll", {2, 1, 0, 13}},   {"pwrbutton.dll", {2, 1, 0, 14}},
        {"ohci2.dll", {2, 1, 0, 15}},     {"irsir.dll", {2, 1, 0, 16}},
        {"gpio.dll", {2, 1, 0, 17}},      {kFactoryPowerName, {1, 0, 0, 18}},
        {"wlanutil.dll", {2, 1, 0, 19}},
    };
    return files;
}

bool InstallFactoryFiles(const ce::DeviceState& state, bool realPowerBuilt) {
    const std::filesystem::path windows = state.FsRoot() / "Windows";
    std::error_code ec;
    // A failure here is not reported directly; it makes the file writes below fail, and the
    // function then returns false.
    std::filesystem::create_directories(windows, ec);
    bool ok = true;
    for (const FactoryFile& f : FactoryFiles()) {
        if (realPowerBuilt && std::string(f.name) == kFactoryPowerName) continue;
        const std::filesystem::path path = windows / f.name;
        // An existing file is left untouched, even if its contents differ, so a program copied
        // over it is kept.
        if (std::filesystem::exists(path, ec)) continue;
        // Only names ending in ".exe" are marked as applications; the Power program's name is one
        // of them.
        const ce::VersionBlock block = ce::MakeVersionBlock(
            f.version[0], f.version[1], f.version[2], f.version[3],
            std::string(f.name).ends_with(".exe") ? ce::VFT_APP : ce::VFT_DLL);
        {
            std::ofstream out(path, std::ios::binary);
            out << "ZK62 factory file " << f.name << "\n";
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size()));
            // A single failed write makes the result false, but the remaining files are still
            // attempted.
            ok = ok && static_cast<bool>(out);
        }
        // Dated as the ROM was made.
        struct utimbuf when {1080691200, 1080691200};  // 2004-03-31
        ::utime(path.c_str(), &when);
    }
    return ok;
}

}  // namespace emulator
