// Battery's page (template 102, "M48_Battery Info"): the power status, refreshed every second
// (timer 119): whether external power is in, the main battery's state, charge and life time, the
// backup battery's state and charge. The values are empty until the first refresh; a reading
// that fails, or a state the page has no word for, leaves a value as it was. "Exit" (1001) ends
// the page with IDOK.
#pragma once

#include <optional>
#include <string>

#include "platform/ce/ce.h"
#include "platform/ui/ui.h"

inline constexpr int kBatteryDialogId = 102;
inline constexpr int IDC_BATTERY_EXIT = 1001;
inline constexpr int IDC_AC_IN = 1005;
inline constexpr int IDC_MAIN_STATUS = 1006;
inline constexpr int IDC_MAIN_REMAIN = 1007;
inline constexpr int IDC_BACKUP_STATUS = 1008;
inline constexpr int IDC_BACKUP_REMAIN = 1009;
inline constexpr int IDC_LIFE_LABEL = 1010;
inline constexpr int IDC_MAIN_LIFE = 1011;
inline constexpr UINT_PTR kBatteryTimerId = 119;
inline constexpr UINT kBatteryPeriod = 1000;  // ms

// The words of the AC line status and of a battery flag; none for a value without a word.
std::optional<std::u16string> AcLineWord(BYTE status);
std::optional<std::u16string> BatteryFlagWord(BYTE flag);

class CBatteryDlg : public CDialog {
  public:
    CBatteryDlg();

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    bool DoDataExchange(bool save) override;
    void OnExit();
    void RefreshPowerStatus();

    // The six values as the page shows them.
    std::u16string m_strAcIn;
    std::u16string m_strMainStatus;
    std::u16string m_strMainRemain;
    std::u16string m_strMainLife;
    std::u16string m_strBackupStatus;
    std::u16string m_strBackupRemain;

  private:
    UINT_PTR m_nTimer = 0;
};

// Registers template 102 (once).
void RegisterBatteryTemplate();
