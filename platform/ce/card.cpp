// The storage cards in the slots as the shell sees them: their autorun programs.

#include <algorithm>

#include "platform/ce/ce.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"

// Returns none when no device model is installed, the model gives an empty folder, or the card
// name is empty.
std::optional<std::u16string> ce::CardAutorunPath(std::u16string_view card) {
    const DeviceModel* model = InstalledDeviceModel();
    const std::u16string folder = model ? model->AutorunFolder() : std::u16string();
    if (folder.empty() || card.empty()) return std::nullopt;
    const std::u16string program = u"\\" + std::u16string(card) + u"\\" + folder + u"\\Autorun.exe";
    const DWORD attributes = GetFileAttributesW(program.c_str());
    // Only paths under 260 characters pass, so the terminator fits in the caller's 260-character
    // buffer. A directory named Autorun.exe does not count.
    if (program.size() >= 260 || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return program;
}

BOOL SHGetAutoRunPath(LPWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without a state folder the card list is empty, and the call ends with ERROR_FILE_NOT_FOUND.
    const auto dir = ce::StateDir();
    const auto cards =
        dir.empty() ? std::vector<ce::StorageCard>() : ce::DeviceState(dir).LoadCards();
    // The list is walked from the back, so the last card in LoadCards' order that holds a program
    // answers.
    for (auto card = cards.rbegin(); card != cards.rend(); ++card) {
        if (const auto program = ce::CardAutorunPath(card->name)) {
            std::copy(program->begin(), program->end(), path);
            // Writes at most index 259, since CardAutorunPath keeps the size under 260.
            path[program->size()] = 0;
            return TRUE;
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}
