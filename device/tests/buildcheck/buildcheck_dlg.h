// Buildcheck's page (template 129, "OS Version"): what the handheld is and what it runs, in three
// groups: the OEM model text; the ROM name and version, the language and a checksum over the
// flash; the processor clock, the memory class and the flash class. The checksum follows one
// second after the page is shown (timer 2641). The page is valid until the processor clock or
// the language cannot be named; "Exit" (1001) ends it with IDCANCEL.
#pragma once

#include <string>

#include "platform/ui/ui.h"

inline constexpr int kBuildcheckDialogId = 129;
inline constexpr int IDC_BUILDCHECK_EXIT = 1001;
inline constexpr int IDC_CPU_SPEED = 1030;
inline constexpr int IDC_FLASH_SIZE = 1010;
inline constexpr int IDC_MODEL = 1006;
inline constexpr int IDC_MEMORY = 1031;
inline constexpr int IDC_OS_VERSION = 1008;
inline constexpr int IDC_LANGUAGE = 1007;
inline constexpr int IDC_CHECKSUM = 1032;
inline constexpr UINT_PTR kChecksumTimerId = 2641;
inline constexpr UINT kChecksumDelay = 1000;  // ms

// The flash range the checksum covers: bank 0 from its start, 26 MB.
inline constexpr DWORD kChecksumStart = 0xA0000000;
inline constexpr DWORD kChecksumLength = 0x1A00000;
// The OEM text's room, in characters, terminator included.
inline constexpr int kOemInfoChars = 256;

class CBuildcheckDlg : public CDialog {
  public:
    CBuildcheckDlg();

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    bool DoDataExchange(bool save) override;
    void OnExit();

    // FALSE once the processor clock or the language could not be named.
    BOOL IsValid() const { return m_bValid; }

    void GatherSystemInfo();
    void ShowMemorySize();
    void ShowOemInfo();
    void ShowBspVersion();
    void ShowCpuSpeed();
    void ShowLanguage();
    void ShowFlashSize();
    void ShowRomChecksum();

    // The texts, as the page shows them.
    std::u16string m_strCpuSpeed;
    std::u16string m_strFlashSize;
    std::u16string m_strModel;
    std::u16string m_strMemory;
    std::u16string m_strOsVersion;
    std::u16string m_strLanguage;
    std::u16string m_strCheckSum;

  private:
    BOOL m_bValid = TRUE;
};

// Registers template 129 (once).
void RegisterBuildcheckTemplate();
