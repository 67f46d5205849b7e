// Stand-ins for ZELK62Invoke that answer what the real agent never does: no answer, a short
// answer, a record whose model text ends in a blank, or a failed call; and one that answers the
// whole target record, to show that these stand-ins are loaded and heard. Each one, when called,
// leaves the file "\StandInRan.txt" on the handheld, so a test knows its answer was the one heard.
#include <cstring>

#include "platform/ce/ce.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "shared/device_records.h"

extern "C" HRESULT GetZELK62Info(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                                 IRAPIStream*) {
    if (pInput && cbInput && !IsBadReadPtr(pInput, cbInput)) LocalFree(pInput);
    HANDLE mark = CreateFileW(u"\\StandInRan.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
#if defined(FAKE_ANSWER_fails)
    (void)pcbOutput;
    (void)ppOutput;
    return E_FAIL;
#else
    TargetInfo t{};
#if defined(FAKE_ANSWER_oem_blank)
    platform::CopyWideToSlot(t.szOemInfo, 50, u"Vesk Zelk K62 ");
#else
    platform::CopyWideToSlot(t.szOemInfo, 50, u"Vesk Zelk K62");
#endif
    platform::CopyWideToSlot(t.szRomName, 40, u"A06");
    t.dwPlatformId = 0x1020;
#if defined(FAKE_ANSWER_none)
    (void)t;
    (void)pcbOutput;
    (void)ppOutput;
    return S_FALSE;
#else
#if defined(FAKE_ANSWER_short)
    const DWORD size = 200;
#else
    const DWORD size = kTargetInfoSize;
#endif
    BYTE record[kTargetInfoSize];
    Encode(t, std::span<std::uint8_t, kTargetInfoSize>(record, kTargetInfoSize));
    auto* answer = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (!answer) return E_FAIL;
    std::memcpy(answer, record, size);
    *ppOutput = answer;
    *pcbOutput = size;
    return S_FALSE;
#endif
#endif
}
