/*
 * Builds the default backup file name from the handheld's record, offers it in a save-as dialog,
 * and checks that the chosen disk can hold a backup before handing the path back. The room check
 * goes from the path to its drive root, then to the disk's geometry, then to a whole-cluster count
 * of kBackupRoomBytes. Any step that cannot be answered lets the save go on.
 */
#include "desktop/setup/pages/backup_target.h"

#include <memory>
#include <mutex>
#include <vector>

#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/pages/page_texts.h"
#include "desktop/setup/wizard/text_format.h"
#include "desktop/setup/wizard/wizard_common.h"
#include "platform/core/disk.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"

namespace {

constexpr DWORD kComboModel = 0x0C000000;
constexpr DWORD kFileNameChars = 260;
constexpr DWORD kNameBufferBytes = 512;

void RegisterResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterPageTexts();
        ui::RegisterStrings({{IDS_SAVE_ROM_AS, u"Save Current ROM As:"}});
    });
}

}  // namespace

std::string DefaultBackupName(const PdaInfo& pda) {
    std::string name = platform::WideToAnsi(platform::WideFromSlot(pda.szRomName, 20));
    std::string version = platform::WideToAnsi(platform::WideFromSlot(pda.szRomVersion, 20));
    std::string text = FormatStringTableText(
        "%s_%C_%s", {name, pda.dwComboFlag == kComboModel ? "C" : "N", version});
    for (char& c : text)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // At most 511 bytes are kept, so the 512-byte buffer in ChooseBackupTarget keeps a terminating
    // zero.
    if (text.size() > kNameBufferBytes - 1) text.resize(kNameBufferBytes - 1);
    return text;
}

bool EnoughRoomForBackup(DWORD sectorsPerCluster, DWORD bytesPerSector, DWORD freeClusters) {
    if (sectorsPerCluster == 0 || bytesPerSector == 0) return true;
    // Example: with 8 sectors of 512 bytes, 65536 sectors are needed, which makes 8192 clusters.
    // With 7 sectors of 1000 bytes, 33555 sectors round up to 4794 clusters.
    DWORD sectors = (kBackupRoomBytes + bytesPerSector - 1) / bytesPerSector;
    DWORD clusters = (sectors + sectorsPerCluster - 1) / sectorsPerCluster;
    return freeClusters >= clusters;
}

bool BackupTargetHasRoom(const std::string& path) {
    char root[4096];
    if (!GetDriveRoot(path.c_str(), root, sizeof root)) return true;
    DWORD spc = 0, bps = 0, free = 0, total = 0;
    if (!GetDiskFreeSpaceA(root, &spc, &bps, &free, &total)) return true;
    return EnoughRoomForBackup(spc, bps, free);
}

INT_PTR ChooseBackupTarget(HWND page, const PdaInfo& pda, std::string* path) {
    RegisterResources();
    std::vector<char> file(kNameBufferBytes, '\0');
    std::string name = DefaultBackupName(pda);
    std::copy(name.begin(), name.end(), file.begin());
    std::string title = ui::LoadTextA(IDS_SAVE_ROM_AS);
    std::string filter = FileDialogFilter(IDS_RIS_FILTER);
    std::string folder = MyDocumentsFolder();

    OPENFILENAMEA ofn;
    ofn.hwndOwner = nullptr;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kFileNameChars;
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrDefExt = "RIS";
    ofn.Flags = OFN_OVERWRITEPROMPT;
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    if (!GetSaveFileNameA(&ofn)) return IDCANCEL;
    std::string chosen = file.data();
    // *path is written only when the dialog was accepted and the disk has room.
    if (!BackupTargetHasRoom(chosen)) {
        ShowReasonDiskSpace(page, WIZARD_MODE_BACKUP);
        return IDCANCEL;
    }
    *path = chosen;
    return IDOK;
}
