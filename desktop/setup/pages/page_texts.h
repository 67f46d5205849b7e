// What several pages show alike: the handheld's description (model, ROM version, OS, language),
// the progress pages' spinner and percentages, and the string-table texts behind them.
#pragma once

#include <string>

#include "desktop/setup/package/image_header.h"
#include "platform/core/types.h"
#include "shared/device_records.h"

// Strings shared by the pages.
inline constexpr UINT IDS_MODEL_RADIO = 131;      // "(802.11b && Bluetooth)"
inline constexpr UINT IDS_MODEL_FORMAT = 140;     // "Vesk Zelk K62 %s"
inline constexpr UINT IDS_ROM_VERSION = 141;      // "%ls (%ls)"
inline constexpr UINT IDS_LANGUAGE_FORMAT = 143;  // "%s"
inline constexpr UINT IDS_OS_2002 = 144;
inline constexpr UINT IDS_OS_2003 = 145;
inline constexpr UINT IDS_OS_OTHER = 147;
inline constexpr UINT IDS_LANGUAGE_ENGLISH = 121;
inline constexpr UINT IDS_RIS_FILTER = 177;  // "ROM Image Saved File(*.RIS)|*.RIS||"

// Registers the shared strings (once per process).
void RegisterPageTexts();

// "Vesk Zelk K62 (802.11b && Bluetooth)" for the radio model, "Vesk Zelk K62 " otherwise.
std::string ModelText(bool radioModel);
// The handheld's ROM name and version: "ZK62EN (1.00)".
std::string DeviceRomVersionText(const PdaInfo& pda);
// "Microsoft POCKET PC 2002" for OS major 3, "... 2003" for 4, "Microsoft POCKET PC " otherwise.
std::string OsNameText(DWORD osMajor);
// The name of a language identifier from the language table ("English"); empty for one without a
// code.
std::string LanguageNameText(DWORD langId);

// True for the model with the built-in radio (dwComboFlag 0x0C000000).
bool IsRadioDevice(const PdaInfo& pda);
// The OS line of an image's generation: 0 or 2 "... 2002", 3 "... 2003", else the bare name.
std::string OsNameTextForGeneration(BYTE generation);
// The OS line of the handheld from its own answer to CeGetVersionEx (outside g_csRapi); a failed
// call gives the bare name.
std::string DeviceOsNameText();
// The name of a two-letter language code of an image header; empty for a code outside the table.
std::string LanguageNameTextForCode(WORD code);
// An image's or backup's ROM line "%s (%s)": the ROM name (at most 8 characters) and the version
// (at most 8), the form of the handheld's own ROM line ("ZK62EN (1.10)" beside "ZK62EN (1.00)").
std::string ImageRomVersionText(const RomImageHeader& header);
// A backup's ROM name is cut before its fourth character when that is 'W' ("ZK6WEN" shows as
// "ZK6"); the header keeps the cut.
void CutBackupRomName(RomImageHeader* header);

// A share in whole percent, 0 to 100: done * 100 / total, exact for any total (also one below
// 100); 0 for a total of 0, and never more than 100.
int ProgressPercent(DWORD done, DWORD total);

// The progress pages' spinner: "...\", "...|", ".../", "...-" for steps 0, 1, 2, 3, 4 ...
std::string SpinnerText(DWORD step);
