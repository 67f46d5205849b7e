#include "emulator/devices.h"

#include "emulator/state_folder.h"
#include "platform/core/text.h"

namespace emulator {
namespace {

std::unique_ptr<ce::DeviceFile> OpenComPort(const std::filesystem::path& stateDir,
                                            std::u16string_view name, DWORD* error) {
    const std::u16string_view number = name.substr(3);
    // The number as written: "COM260" is port 260, never a port of its low byte; "COM02" is no
    // port's name.
    if (number.empty() || number.size() > 9 || number[0] == u'0') {
        *error = ERROR_DEV_NOT_EXIST;
        return nullptr;
    }
    unsigned n = 0;
    for (char16_t c : number) n = n * 10 + static_cast<unsigned>(c - u'0');
    if (n == kSyncPort && StateFolder(stateDir).LinkUp()) {
        *error = ERROR_DEV_NOT_EXIST;
        return nullptr;
    }
    return ce::ComPort::Open(stateDir, name, error);
}

struct DeviceRow {
    std::u16string_view letters;
    std::unique_ptr<ce::DeviceFile> (*open)(const std::filesystem::path&, std::u16string_view,
                                            DWORD*);
};
constexpr DeviceRow kDevices[] = {
    {u"COM", OpenComPort},
};

}  // namespace

std::unique_ptr<ce::DeviceFile> OpenDevice(const std::filesystem::path& stateDir,
                                           std::u16string_view name, DWORD, DWORD* error) {
    if (stateDir.empty() || name.size() < 4) {
        *error = ERROR_DEV_NOT_EXIST;
        return nullptr;
    }
    for (const DeviceRow& row : kDevices)
        if (name.substr(0, 3) == row.letters) return row.open(stateDir, name, error);
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

}  // namespace emulator
