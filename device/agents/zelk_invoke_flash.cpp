// The flash read that a ROM backup is made of, and the byte sum of a handheld file.

#include <cstring>

#include "device/agents/zelk_invoke.h"
#include "platform/ce/ce.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "shared/byte_sum.h"

namespace zelk {
namespace {

constexpr DWORD kSumBufferSize = 32 * 1024;
constexpr DWORD kSumPiece = 16 * 1024;

}  // namespace

int SumFile(const WCHAR* path, DWORD* sum) {
    // OPEN_ALWAYS: a path that does not exist is created (empty), and then fails below.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD size = GetFileSize(file, nullptr);
    if (size == 0 || size == INVALID_FILE_SIZE) {
        CloseHandle(file);
        return 0;
    }
    auto* buffer = static_cast<BYTE*>(LocalAlloc(LPTR, kSumBufferSize));
    if (!buffer) {
        CloseHandle(file);
        return 0;
    }
    std::uint32_t total = 0;
    DWORD done = 0;
    int ok = 1;
    while (done < size) {
        DWORD want = size - done < kSumPiece ? size - done : kSumPiece;
        DWORD got = 0;
        if (!ReadFile(file, buffer, want, &got, nullptr) || got == 0) {
            ok = 0;
            break;
        }
        total = ByteSum(buffer, got, total);
        done += got;
    }
    CloseHandle(file);
    LocalFree(buffer);
    if (ok) *sum = total;
    return ok;
}

}  // namespace zelk

extern "C" HRESULT FnZELKReadFlash(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                                   IRAPIStream*) {
    if (cbInput < sizeof(FlashReadRequest) || IsBadReadPtr(pInput, sizeof(FlashReadRequest))) {
        zelk::ReleaseInput(cbInput, pInput);
        return E_FAIL;
    }
    const DWORD address = le::Get32(pInput);
    const DWORD length = le::Get32(pInput + 4);
    zelk::ReleaseInput(cbInput, pInput);

    // The answer is the bytes and their sum: a length that leaves no room for the sum in 32 bits
    // is refused, and so is any range that is not wholly inside the flash.
    if (length > 0xFFFFFFFFu - 4) return E_FAIL;
    if (length > 0) {
        auto area = ce::FindArea(address, length);
        if (!area || area->kind != ce::AreaKind::Flash) return E_FAIL;
    }
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, static_cast<std::size_t>(length) + 4));
    if (!block) return E_FAIL;
    if (length > 0 && !ce::PhysRead(address, std::span<std::uint8_t>(block, length))) {
        LocalFree(block);
        return E_FAIL;
    }
    le::Put32(block + length, ByteSum(block, length, 0));
    *ppOutput = block;
    *pcbOutput = length + 4;
    return S_OK;
}

extern "C" HRESULT IsCheckSumOk(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                                IRAPIStream*) {
    std::u16string path;
    const bool havePath = zelk::InputText(cbInput, pInput, &path);
    zelk::ReleaseInput(cbInput, pInput);
    DWORD sum = 0;
    if (!havePath || !zelk::SumFile(path.c_str(), &sum)) return E_FAIL;
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, 4));
    if (!block) return E_FAIL;
    le::Put32(block, sum);
    *ppOutput = block;
    *pcbOutput = 4;
    return S_OK;
}
