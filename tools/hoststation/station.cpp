/*
 * Turns the handheld's bytes into answers, decides which answer completes a command, and formats
 * answers for printing. StationReader::Feed collects text until each NUL. The exact text "D0011,"
 * followed by kDeviceInfoSize switches it to taking that many raw bytes, NULs included, as the
 * answer's record, and the answer is returned only once the record is full. This state lives in
 * the reader between calls. A caller asks AnswersTo once per command, then tests each answer with
 * Ends until it returns true, and prints each answer with Describe.
 */
#include "tools/hoststation/station.h"

#include <cstdio>
#include <cstdlib>

#include "shared/device_info_record.h"

namespace hoststation {

// Returns only the answers these bytes complete. Text and record bytes left incomplete stay in the
// reader for the next call.
std::vector<StationAnswer> StationReader::Feed(std::span<const std::uint8_t> bytes) {
    std::vector<StationAnswer> out;
    for (std::uint8_t b : bytes) {
        if (recordLeft_ > 0) {
            record_.record.push_back(b);
            // The record answer is returned only when its last byte arrives, however the bytes
            // were split across calls.
            if (--recordLeft_ == 0) out.push_back(std::move(record_));
            continue;
        }
        if (b != 0) {
            pending_.push_back(static_cast<char>(b));
            continue;
        }
        // Two NULs in a row yield an answer with empty text.
        StationAnswer answer{std::move(pending_), {}};
        pending_.clear();
        // Only the exact header starts a record; a failure such as "D0011,0,Launch Profdump.exe
        // failed." stays an ordinary text answer.
        if (answer.text == "D0011," + std::to_string(kDeviceInfoSize)) {
            record_ = std::move(answer);
            record_.record.clear();
            recordLeft_ = kDeviceInfoSize;
            continue;
        }
        out.push_back(std::move(answer));
    }
    return out;
}

Ending AnswersTo(std::string_view command) {
    // After the H come decimal digits whose value picks the ending, so "H1" and "H0001" both mean
    // the greeting. More than nine digits, or none, awaits nothing.
    if (command.empty() || command[0] != 'H') return Ending::None;
    std::string digits;
    std::size_t i = 1;
    while (i < command.size() && command[i] >= '0' && command[i] <= '9') digits += command[i++];
    if (digits.empty() || digits.size() > 9) return Ending::None;
    switch (std::strtoul(digits.c_str(), nullptr, 10)) {
        case 1:
            return Ending::One;
        case 2:
            return Ending::ListEnd;
        case 4:
            // The test command needs text after its digits, such as ",Button /S"; a bare "H0004"
            // awaits nothing.
            return i < command.size() ? Ending::TestResult : Ending::None;
        case 11:
            return Ending::Profile;
        default:
            return Ending::None;
    }
}

bool Ends(Ending ending, const StationAnswer& answer) {
    switch (ending) {
        case Ending::None:
            return true;
        case Ending::One:
            return answer.text == "D0001";
        case Ending::ListEnd:
            return answer.text == "D0003,!";
        case Ending::TestResult:
            return answer.text.starts_with("D0005,");
        case Ending::Profile:
            return answer.text.starts_with("D0011,");
    }
    // Reached only by a value outside the listed enumerators, which ends waiting.
    return true;
}

std::string Describe(const StationAnswer& answer) {
    // Answers without a full record are printed as their text alone.
    if (answer.record.size() != kDeviceInfoSize) return answer.text;
    const DeviceInfoRecord r = DecodeDeviceInfo(answer.record);
    // snprintf cuts longer output to fit the 512-byte line.
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s\n  size=%u ModelId=0x%X ModelName=\"%s\" LangId=0x%04X OsLang=\"%s\"\n"
                  "  OsBuildNo=\"%s\" CpuName=\"%s\" CpuSpeed=%u SDRAM=%u FlashRom=%u\n"
                  "  VersionString=\"%s\"",
                  answer.text.c_str(), r.dwSize, r.dwModelId, DeviceInfoText(r.szModelName).c_str(),
                  r.dwLangId, DeviceInfoText(r.szOsLang).c_str(),
                  DeviceInfoText(r.szOsBuildNo).c_str(), DeviceInfoText(r.szCpuName).c_str(),
                  r.dwCpuSpeed, r.dwSDRAM, r.dwFlashRom, DeviceInfoText(r.szVersionString).c_str());
    return line;
}

}  // namespace hoststation
