// The storage card in the slot as the shell sees it: its autorun program.

#include <algorithm>

#include "platform/ce/ce.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"

BOOL SHGetAutoRunPath(LPWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto dir = ce::StateDir();
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    const std::u16string folder = model ? model->AutorunFolder() : std::u16string();
    std::u16string card;
    std::filesystem::path host;
    if (dir.empty() || folder.empty() || !ce::DeviceState(dir).LoadCard(&card, &host)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::u16string program = u"\\" + card + u"\\" + folder + u"\\Autorun.exe";
    if (program.size() >= 260 || GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES ||
        (GetFileAttributesW(program.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::copy(program.begin(), program.end(), path);
    path[program.size()] = 0;
    return TRUE;
}
