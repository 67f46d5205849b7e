/*
 * Runs the update flow's system-information page. Once the dialog is up, a posted start message
 * reads the handheld through the agent, obtains an image from the package or from an open-file
 * dialog, verifies it and fills the two columns. The deviceLoaded_ and imageLoaded_ flags gate
 * both the columns and the getters, so a caller sees only what this showing actually read. A watch
 * timer starts only after a successful load and ends the page with IDDISCONNECTED when the link
 * drops. CheckImageCompatibility and the upgrade setting then either leave Next usable or end the
 * page after showing one reason.
 */
#include "desktop/setup/pages/system_info_dlg.h"

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/package/setup_ini.h"
#include "desktop/setup/pages/comparison_page.h"
#include "desktop/setup/pages/image_checks.h"
#include "desktop/setup/pages/page_resources.h"
#include "desktop/setup/pages/page_texts.h"
#include "desktop/setup/wizard/setup_globals.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "platform/ui/resources.h"

namespace {

constexpr DWORD kOpenImageFlags = OFN_FILEMUSTEXIST | 0x400 | OFN_READONLY;  // 0x1401

}  // namespace

// Back and Close go through EndWith so the watch timer is stopped before the dialog ends. Every
// click on the save-ROM box copies its state into saveRom_.
CSystemInfoDlg::CSystemInfoDlg() : CDialog(IDD_SYSTEM_INFO) {
    RegisterPageResources();
    MapCommand(IDC_SYSINFO_NEXT, [this] { OnNext(); });
    MapCommand(IDC_SYSINFO_BACK, [this] { EndWith(IDC_SYSINFO_BACK); });
    MapCommand(IDC_SYSINFO_CLOSE, [this] { EndWith(IDCANCEL); });
    MapCommand(IDC_SAVE_ROM, [this] { saveRom_ = IsItemChecked(IDC_SAVE_ROM) ? 1 : 0; });
}

// Nothing is written to out unless the record was read during this showing, because OnInitDialog
// and a lost link reset the flag.
int CSystemInfoDlg::GetPdaInfo(PdaInfo* out) const {
    if (deviceLoaded_ != 1) return 0;
    *out = device_;
    return 1;
}

int CSystemInfoDlg::GetImageHeader(RomImageHeader* out) const {
    if (imageLoaded_ != 1) return 0;
    *out = header_;
    return 1;
}

std::string CSystemInfoDlg::GetImagePath() const {
    return imageLoaded_ == 1 ? imagePath_ : std::string();
}

bool CSystemInfoDlg::DoDataExchange(bool save) {
    DdxCheck(save, IDC_SAVE_ROM, saveRom_);
    return true;
}

// Next stays disabled until the check passes. The save-ROM box starts from saveRom_ but is locked
// once a backup is done, and saveRom_ is then read back from the box. The check is posted, so it
// runs only after the dialog is up. Returning FALSE tells the dialog manager not to set the focus.
BOOL CSystemInfoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    EnableItem(IDC_SYSINFO_NEXT, false);
    HICON icon = LoadIconW(nullptr, u"128");
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    watch_ = WatchTimer();
    deviceLoaded_ = 0;
    imageLoaded_ = 0;
    CheckItem(IDC_SAVE_ROM, saveRom_ == 1);
    EnableItem(IDC_SAVE_ROM, backupDone_ != 1);
    saveRom_ = IsItemChecked(IDC_SAVE_ROM) ? 1 : 0;
    PostMessage(WM_START_CHECK);
    return FALSE;
}

void CSystemInfoDlg::EndWith(int result) {
    watch_.Stop(m_hWnd);
    EndDialog(result);
}

std::optional<LRESULT> CSystemInfoDlg::OnMessage(UINT msg, WPARAM, LPARAM) {
    if (msg != WM_START_CHECK) return std::nullopt;
    OnStartCheck();
    return 0;
}

// Loops until a file is chosen or the user declines to try again. Declining asks the page to close
// and returns false, which the caller treats as a failed load.
bool CSystemInfoDlg::ChooseImageFile(std::string* path) {
    const std::string filter = FileDialogFilter(IDS_IMG_FILTER);
    for (;;) {
        // Each round starts from an empty 1024-byte buffer, so a cancelled dialog leaves no name
        // from the round before.
        char file[1024] = "";
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = nullptr;
        ofn.lpstrFilter = filter.c_str();
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file;
        ofn.lpstrDefExt = "IMG";
        ofn.Flags = kOpenImageFlags;
        if (GetOpenFileNameA(&ofn)) {
            *path = file;
            return true;
        }
        std::string question = ui::LoadTextA(IDS_CONTINUE_QUESTION);
        std::string caption = ui::LoadTextA(IDS_CAUTION);
        if (MessageBoxA(m_hWnd, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) ==
            IDYES)
            continue;
        SendMessage(WM_CLOSE);
        return false;
    }
}

// The agent must be deployed before the handheld can be queried. deviceLoaded_ is set as soon as
// the record is read, so the device column still shows when a later image step fails.
bool CSystemInfoDlg::LoadDeviceAndImage() {
    if (DeployDeviceAgent() != 0) {
        ShowCopyIncompleteBox(m_hWnd);
        return false;
    }
    if (QueryPdaInfo(&device_) != 0) {
        ShowUnsupportedDevice(m_hWnd);
        return false;
    }
    deviceLoaded_ = 1;
    std::string path;
    // With the package's default image the file matching this handheld is looked up; otherwise the
    // user picks one.
    if (IsLoadDefault(g_pszAppDir)) {
        switch (FindPackageImagePath(device_, &path)) {
            case ImageCheck::Ok:
                break;
            case ImageCheck::NoMemory:
                ShowMemoryErrorBox();
                return false;
            default:
                ShowImageMissingBox(m_hWnd);
                return false;
        }
    } else if (!ChooseImageFile(&path)) {
        return false;
    }
    // Whichever way the image came, its header and its payload sum are checked before it is
    // offered; a backup file is no update image.
    if (!CheckUpdateImage(path, &header_)) {
        ShowImageCorruptBox(m_hWnd);
        return false;
    }
    // The path and flag are set only after the header check, so GetImagePath never returns a
    // rejected file.
    imagePath_ = path;
    imageLoaded_ = 1;
    return true;
}

void CSystemInfoDlg::ShowDeviceColumn() {
    SetDlgItemText(IDC_DEVICE_MODEL, ModelText(IsRadioDevice(device_)));
    SetDlgItemText(IDC_DEVICE_ROM, DeviceRomVersionText(device_));
    SetDlgItemText(IDC_DEVICE_LANGUAGE, LanguageNameText(device_.dwLangId));
    SetDlgItemText(IDC_DEVICE_OS, DeviceOsNameText());
    for (int id : {IDC_DEVICE_MODEL, IDC_DEVICE_ROM, IDC_DEVICE_OS, IDC_DEVICE_LANGUAGE}) {
        EnableItem(id, true);
        ShowItem(id, true);
    }
}

void CSystemInfoDlg::ShowImageColumn() {
    SetDlgItemText(IDC_IMAGE_MODEL, ModelText(header_.IsRadioModel()));
    SetDlgItemText(IDC_IMAGE_ROM, ImageRomVersionText(header_));
    SetDlgItemText(IDC_IMAGE_LANGUAGE, LanguageNameTextForCode(header_.LangCode()));
    SetDlgItemText(IDC_IMAGE_OS, OsNameTextForGeneration(header_.bOsGeneration));
    for (int id : {IDC_IMAGE_MODEL, IDC_IMAGE_ROM, IDC_IMAGE_OS, IDC_IMAGE_LANGUAGE})
        ShowItem(id, true);
}

// A link already lost at start clears both flags, so no column is shown and both getters return
// nothing.
void CSystemInfoDlg::OnStartCheck() {
    if (!IsRapiConnected()) {
        deviceLoaded_ = 0;
        imageLoaded_ = 0;
        EnableItem(IDC_SYSINFO_NEXT, false);
        ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
        EndDialog(IDDISCONNECTED);
        return;
    }
    // Each column is filled for whatever was read, even when loading failed, before the page ends
    // with IDCHECKFAILED.
    bool loaded = LoadDeviceAndImage();
    if (deviceLoaded_ == 1) ShowDeviceColumn();
    if (imageLoaded_ == 1) ShowImageColumn();
    if (!loaded) {
        EndDialog(IDCHECKFAILED);
        return;
    }
    EnableItem(IDC_SYSINFO_NEXT, true);
    watch_.Start(m_hWnd, kWatchIntervalMs);

    // A nonzero result from the rules blocks the update. With upgrades disallowed, any OS
    // generation difference blocks as well, even when the rules accepted it.
    bool blocked = CheckImageCompatibility(header_, device_, &verdict_, 1, 1, 0) != 0;
    const bool osChangeRefused = g_bAllowUpgrade == 0 && verdict_.nOsGenerationDiff != 0;
    if (osChangeRefused) blocked = true;
    if (!blocked) return;

    // Only the first matching reason is shown: model, then language, then a refused OS change,
    // then version. Same generation with nVersionOrder 0 is the same ROM and ends with IDCANCEL. A
    // block with a newer version, or with a newer generation that is allowed, shows no reason and
    // still ends with IDCHECKFAILED.
    watch_.Stop(m_hWnd);
    if (verdict_.dwModelMismatch) {
        ShowReasonModel(m_hWnd, WIZARD_MODE_UPDATE);
    } else if (verdict_.dwLanguageMismatch) {
        ShowReasonLanguage(m_hWnd, WIZARD_MODE_UPDATE);
    } else if (osChangeRefused) {
        ShowReasonOsChange(m_hWnd, WIZARD_MODE_UPDATE, device_, header_);
    } else if (verdict_.nOsGenerationDiff == 0) {
        if (verdict_.nVersionOrder < 0) {
            ShowReasonDowngrade(m_hWnd, WIZARD_MODE_UPDATE, device_, header_);
        } else if (verdict_.nVersionOrder == 0) {
            ShowReasonSameRom(m_hWnd, WIZARD_MODE_UPDATE);
            EndDialog(IDCANCEL);
            return;
        }
    } else if (verdict_.nOsGenerationDiff < 0) {
        ShowReasonDowngrade(m_hWnd, WIZARD_MODE_UPDATE, device_, header_);
    }
    EndDialog(IDCHECKFAILED);
}

// The page stays open when the handheld is not ready; HandheldReadyToGoOn receives device_ and may
// update it.
void CSystemInfoDlg::OnNext() {
    if (HandheldReadyToGoOn(m_hWnd, watch_, &device_)) EndDialog(IDC_SYSINFO_NEXT);
}

// Called at each watch interval. On a drop the flags are cleared before the page ends, so callers
// read nothing after IDDISCONNECTED.
void CSystemInfoDlg::OnTimer(UINT_PTR) {
    if (IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    deviceLoaded_ = 0;
    imageLoaded_ = 0;
    EnableItem(IDC_SYSINFO_NEXT, false);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
    EndDialog(IDDISCONNECTED);
}

HBRUSH CSystemInfoDlg::OnCtlColor(HDC dc, HWND control, UINT) {
    ColourComparisonColumns(dc, control);
    return nullptr;
}
