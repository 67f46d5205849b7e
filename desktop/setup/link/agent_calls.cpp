#include "desktop/setup/link/agent_calls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "platform/ui/ui.h"
#include "shared/byte_sum.h"

std::uint32_t g_hBackupWnd = 0;

namespace {

constexpr LPCWSTR kAgentModule = u"ZELK62INVOKE";
constexpr DWORD kAnswerSumSize = 4;

// The answer block of one call, freed on every way out. Only the bytes that both the reported
// size and the block itself cover are ever read.
class Answer {
  public:
    Answer() = default;
    ~Answer() {
        if (data_) LocalFree(data_);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    BYTE** out() { return &data_; }
    DWORD* outSize() { return &size_; }
    const BYTE* data() const { return data_; }
    DWORD size() const {
        if (!data_) return 0;
        return static_cast<DWORD>(std::min<std::size_t>(size_, LocalSize(data_)));
    }

  private:
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};

// A zero-filled input block; the link takes it over at the call.
BYTE* NewInput(std::size_t bytes) {
    return static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, bytes));
}

// The wide text "ALL": a 16-byte block of which 8 bytes are sent.
BYTE* NewAllInput() {
    BYTE* block = NewInput(kAllBlockSize);
    if (!block) return nullptr;
    const char16_t text[] = u"ALL";
    for (std::size_t i = 0; i < 4; ++i) le::Put16(block + i * 2, text[i]);
    return block;
}

HRESULT Invoke(LPCWSTR function, DWORD cbInput, BYTE* input, Answer& answer) {
    return CeRapiInvoke(kAgentModule, function, cbInput, input, answer.outSize(), answer.out(),
                        nullptr, 0);
}

// A call whose input is "ALL" and whose answer carries nothing.
HRESULT InvokeWithAll(LPCWSTR function) {
    BYTE* input = NewAllInput();
    if (!input) return E_FAIL;
    Answer answer;
    return Invoke(function, kAllInputSize, input, answer);
}

// The "Checksum Fail!" box, shown from the calling thread, which waits until it is closed.
void ShowChecksumFailBox() {
    MessageBoxA(nullptr, "Checksum Fail!", "Error!", MB_OK);
}

constexpr std::array<WORD, 256> MakeCrc16Table() {
    std::array<WORD, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        WORD crc = static_cast<WORD>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<WORD>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<WORD, 256> kCrc16Table = MakeCrc16Table();

}  // namespace

DWORD ComboFlagFor(DWORD platformId) {
    return (platformId & 0xF000) != 0 ? kComboFlagRadioModel : kComboFlagPlainModel;
}

HRESULT QueryPdaInfo(PdaInfo* info) {
    if (!info) return E_FAIL;
    BYTE* input = NewAllInput();
    if (!input) return E_FAIL;
    Answer answer;
    HRESULT hr = Invoke(u"FnZELKInfo", kAllInputSize, input, answer);
    if (hr != 0) return hr;
    if (answer.size() < kPdaInfoSize) return E_FAIL;
    *info = DecodePdaInfo(std::span<const std::uint8_t, kPdaInfoSize>(answer.data(), kPdaInfoSize));
    info->dwComboFlag = ComboFlagFor(info->dwPlatformId);
    return 0;
}

HRESULT QueryRomInfo(RomInfo* info, DWORD* size) {
    if (!info || !size) return E_FAIL;
    BYTE* input = NewAllInput();
    if (!input) return E_FAIL;
    Answer answer;
    HRESULT hr = Invoke(u"FnGetRomInfo", kAllInputSize, input, answer);
    if (hr != 0) return hr;
    if (answer.size() < kRomInfoSize) return E_FAIL;
    *info = DecodeRomInfo(std::span<const std::uint8_t, kRomInfoSize>(answer.data(), kRomInfoSize));
    *size = kRomInfoSize;
    return 0;
}

HRESULT ReadDeviceFlash(DWORD address, BYTE* buffer, DWORD length) {
    // The answer is the data and its sum: a length whose answer size would not fit 32 bits cannot
    // be asked for.
    if (length > 0xFFFFFFFFu - kAnswerSumSize || (buffer == nullptr && length != 0)) return E_FAIL;
    BYTE* input = NewInput(sizeof(FlashReadRequest));
    if (!input) return E_FAIL;
    le::Put32(input + 0, address);
    le::Put32(input + 4, length);
    Answer answer;
    if (Invoke(u"FnZELKReadFlash", sizeof(FlashReadRequest), input, answer) != 0) return E_FAIL;
    if (answer.data() == nullptr || answer.size() != length + kAnswerSumSize) return E_FAIL;
    // The sum is checked on the answer itself: the caller's buffer only ever gets checked data.
    if (ByteSum(answer.data(), length, 0) != le::Get32(answer.data() + length)) {
        ShowChecksumFailBox();
        return E_FAIL;
    }
    if (length != 0) std::memcpy(buffer, answer.data(), length);
    return 0;
}

HRESULT StartDeviceBackup() {
    BYTE* input = NewAllInput();
    if (!input) return E_FAIL;
    Answer answer;
    HRESULT hr = Invoke(u"FnStartBackup", kAllInputSize, input, answer);
    if (hr != 0) return hr;
    if (answer.size() < 4) return E_FAIL;
    g_hBackupWnd = le::Get32(answer.data());
    return 0;
}

HRESULT StepDeviceBackup(DWORD step) {
    BYTE* input = NewInput(sizeof(BackupProgressRequest));
    if (!input) return E_FAIL;
    le::Put32(input + 0, g_hBackupWnd);
    le::Put32(input + 4, step);
    Answer answer;
    return Invoke(u"FnBackupProgress", sizeof(BackupProgressRequest), input, answer);
}

HRESULT StopDeviceBackup() {
    BYTE* input = NewInput(sizeof(BackupStopRequest));
    if (!input) return E_FAIL;
    le::Put32(input, g_hBackupWnd);
    Answer answer;
    return Invoke(u"FnStopBackup", sizeof(BackupStopRequest), input, answer);
}

HRESULT ResetToBootLoader() {
    return InvokeWithAll(u"Reset2Eboot");
}

HRESULT ColdResetDevice() {
    return InvokeWithAll(u"ColdReset");
}

HRESULT WarmResetDevice(DWORD flag) {
    BYTE* input = nullptr;
    DWORD cbInput = 0;
    if (flag == 1) {
        input = NewInput(4);
        if (!input) return E_FAIL;
        le::Put32(input, 1);
        cbInput = 4;
    }
    Answer answer;
    return Invoke(u"WarmReset", cbInput, input, answer);
}

HRESULT ShowDeviceString(const char* text, DWORD frameBuffer, DWORD reserved) {
    std::string_view view = text ? std::string_view(text) : std::string_view();
    // The text and its NUL fit: the block keeps at least 5 bytes behind a text of any length.
    std::size_t blockSize = (view.size() & ~std::size_t{3}) + 16;
    if (blockSize > 0xFFFFFFFFu) return E_FAIL;
    BYTE* input = NewInput(blockSize);
    if (!input) return E_FAIL;
    le::Put32(input + 0, frameBuffer);
    le::Put32(input + 4, reserved);
    std::memcpy(input + kShowStringTextOffset, view.data(), view.size());
    Answer answer;
    return Invoke(u"FnZELKShowString", static_cast<DWORD>(blockSize), input, answer);
}

HRESULT QueryDeviceFileSum(LPCWSTR devicePath, DWORD expected) {
    if (!devicePath) return E_FAIL;
    std::size_t length = wcslen16(devicePath);
    // Room for the path and its NUL, in code units, with some zero padding behind.
    std::size_t units = ((length + 1) & ~std::size_t{3}) + 8;
    if (units > 0x7FFFFFFFu) return E_FAIL;
    std::size_t blockSize = units * 2;
    BYTE* input = NewInput(blockSize);
    if (!input) return E_FAIL;
    for (std::size_t i = 0; i < length; ++i) le::Put16(input + i * 2, devicePath[i]);
    Answer answer;
    if (Invoke(u"IsCheckSumOk", static_cast<DWORD>(blockSize), input, answer) != 0) return E_FAIL;
    if (answer.size() < 4 || le::Get32(answer.data()) != expected) return E_FAIL;
    return 0;
}

WORD Crc16Step(WORD crc, WORD word) {
    return static_cast<WORD>((crc >> 8) ^ kCrc16Table[(crc ^ word) & 0xFF]);
}
