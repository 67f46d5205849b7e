// The desktop's application manager, as far as the suite package needs it: our stand-in for the
// program that the package launcher hands "m48.ini" to.
//
// It reads the ini file ("[CEAppManager]" with the components, one section per component naming
// its cabinets in "CabFiles"), reads each cabinet (a Microsoft cabinet file) from the ini's
// folder, and installs the cabinet's files into the handheld's suite folder over the remote-API
// link. The cabinet and the ini are outside input: names are checked, sizes are bounded, and a
// file that fails part-way is removed from the handheld again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AppManagerComponent {
    std::string name;
    std::string description;
    std::vector<std::string> cabFiles;
};

struct AppManagerIni {
    std::string version;
    std::vector<AppManagerComponent> components;
};

// Parses the ini text (CR LF or LF lines, "key = value", names without regard to case).
bool ParseAppManagerIni(std::string_view text, AppManagerIni* ini, std::string* error);

// One file of a cabinet: its path inside the suite folder ('/'-separated, every part checked)
// and its bytes.
struct CabinetFile {
    std::string path;
    std::vector<std::uint8_t> data;
};

// Limits on what one cabinet may unpack to.
inline constexpr std::uint64_t kMaxCabinetFileBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxCabinetTotalBytes = 256ull << 20;
inline constexpr std::size_t kMaxCabinetFiles = 4096;

// Reads every file of the cabinet at `path`. False, with a reason, when the file is not a
// cabinet, is damaged, names a file outside the suite folder or unpacks beyond the limits.
bool ReadCabinet(const std::string& path, std::vector<CabinetFile>* files, std::string* error);

// True when a path from a cabinet may be installed: relative, no drive, no "." or ".." part, no
// empty part, no control character.
bool IsSafeCabinetPath(std::string_view path);

// The handheld's suite folder.
inline constexpr char16_t kSuiteFolder[] = u"\\Veta";

// Writes the files into `folder` on the connected handheld (creating the folder and sub-folders),
// each in 16 KB pieces. A file that cannot be written whole is deleted again. False, with a
// reason, at the first failure.
bool InstallFiles(const std::vector<CabinetFile>& files, const std::u16string& folder,
                  std::string* error);

// The whole install of the ini at `iniPath`: read the ini and its cabinets, connect (waiting up
// to `connectWaitMs` platform milliseconds for a handheld), install, disconnect. Returns the
// number of files installed, or -1 with a reason.
int InstallFromIni(const std::string& iniPath, unsigned connectWaitMs, std::string* error);
