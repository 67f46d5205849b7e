// The texts of the "Current System Information" column (the handheld) and of the image or backup
// column that the information, restore and backup pages show, from Setup's string table.
#pragma once

#include <string>

#include "desktop/setup/package/image_header.h"
#include "platform/core/types.h"
#include "shared/device_records.h"

// "Vesk Zelk K62 %s" with "(802.11b && Bluetooth)" for the radio model, else with nothing.
std::string ModelText(bool radioModel);
bool IsRadioDevice(const PdaInfo& pda);
// "%ls (%ls)" with the handheld's ROM name and version.
std::string DeviceRomText(const PdaInfo& pda);
// The OS line of an OS major version: 3 "... 2002", 4 "... 2003", else "Microsoft POCKET PC ".
std::string OsTextForMajor(DWORD osMajor);
// The OS line of an image's generation: 0 or 2 "... 2002", 3 "... 2003", else the bare name.
std::string OsTextForGeneration(BYTE generation);
// The handheld's own answer to CeGetVersionEx (outside g_csRapi); a failed call gives the bare
// name.
std::string DeviceOsText();
// "%s" with the name of a language; empty for a language outside the table.
std::string LanguageTextForId(DWORD langId);
std::string LanguageTextForCode(WORD code);
// "%s (%s%s)": the ROM name (at most 8 characters), the version (at most 8) and the language
// code when it is one of the table's.
std::string ImageRomText(const RomImageHeader& header);
// A backup's ROM name is cut before its fourth character when that is 'W' ("ZK6W..." shows as
// "ZK6"); the header keeps the cut.
void CutBackupRomName(RomImageHeader* header);
