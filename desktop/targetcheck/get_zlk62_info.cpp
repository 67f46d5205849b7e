#include "desktop/targetcheck/get_zlk62_info.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "shared/device_records.h"

namespace {

constexpr DWORD kConnectWaitMs = 2500;
constexpr std::size_t kPiece = 16 * 1024;

// The target query: 0 or 1.
int QueryTarget() {
    DWORD size = 0;
    BYTE* answer = nullptr;
    HRESULT hr = CeRapiInvoke(kAgentModule, kAgentExport, 0, nullptr, &size, &answer, nullptr, 0);
    if (FAILED(hr)) {
        if (answer) CeRapiFreeBuffer(answer);
        return kNotTarget;
    }
    if (!answer) return kNotTarget;  // no record, no match
    const bool match = IsTargetAnswer(answer, size);
    const bool freed = SUCCEEDED(CeRapiFreeBuffer(answer));
    return match && freed ? kIsTarget : kNotTarget;
}

}  // namespace

bool IsTargetAnswer(const BYTE* answer, std::size_t size) {
    if (!answer || size < kTargetInfoSize) return false;
    TargetInfo t =
        DecodeTargetInfo(std::span<const std::uint8_t, kTargetInfoSize>(answer, kTargetInfoSize));
    return platform::WideFromSlot(t.szOemInfo, 50) == kTargetOemInfo &&
           platform::WideFromSlot(t.szRomName, 40) == kTargetRomName &&
           (t.dwPlatformId & kRadioModelBits) != 0;
}

int CopyFileToDevice(const std::string& desktopPath, const char16_t* devicePath) {
    std::ifstream in(desktopPath, std::ios::binary);
    if (desktopPath.empty() || !in) return -1;
    in.seekg(0, std::ios::end);
    const std::streamoff total = in.tellg();
    in.seekg(0, std::ios::beg);

    CeDeleteFile(devicePath);
    HANDLE h = CeCreateFile(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * kPiece]);
    if (total <= 0 || !buffer) {
        CeCloseHandle(h);
        return -1;
    }
    bool ok = true;
    for (std::streamoff done = 0; ok && done < total;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::streamoff>(kPiece, total - done));
        in.read(buffer.get(), static_cast<std::streamsize>(want));
        const auto got = static_cast<DWORD>(in.gcount());
        DWORD written = 0;
        // A short write leaves a damaged agent on the handheld: it is a failed copy.
        ok = got > 0 && CeWriteFile(h, buffer.get(), got, &written, nullptr) && written == got;
        done += got;
    }
    if (ok) ok = CeSetEndOfFile(h) != FALSE;
    ok = CeCloseHandle(h) && ok;
    return ok ? 0 : -1;
}

namespace {

// The folder this library was loaded from, as an absolute path ending in '/' ("" when unknown).
// Taken once, when the library is loaded: the path it was loaded by may be relative, and the
// installer may change its folder before it calls.
std::string OwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&IsTargetPDA), &info) || !info.dli_fname) return {};
    std::error_code ec;
    auto self =
        std::filesystem::weakly_canonical(std::filesystem::absolute(info.dli_fname, ec), ec);
    if (ec || !self.has_parent_path()) return {};
    return self.parent_path().string() + "/";
}

const std::string g_ownFolder = OwnFolder();

}  // namespace

std::string AgentDesktopPath() {
    if (g_ownFolder.empty()) return {};
    return g_ownFolder + kAgentFileName;
}

extern "C" int IsTargetPDA(DWORD, DWORD, DWORD) {
    RAPIINIT init{sizeof(RAPIINIT), nullptr, 0};
    if (FAILED(CeRapiInitEx(&init))) return kRapiError;
    switch (WaitForSingleObject(init.heRapiInit, kConnectWaitMs)) {
        case WAIT_OBJECT_0:
            break;
        case WAIT_TIMEOUT:
            CeRapiUninit();
            return kNoHandheld;
        default:
            CeRapiUninit();
            return kRapiError;
    }
    if (FAILED(init.hrRapiInit)) {
        CeRapiUninit();
        return kRapiError;
    }

    int answer = CopyFileToDevice(AgentDesktopPath(), kAgentDevicePath) != 0 ? kAgentNotCopied
                                                                             : QueryTarget();
    // The agent leaves the handheld whatever the outcome.
    CeDeleteFile(kAgentDevicePath);
    if (FAILED(CeRapiUninit())) return kRapiError;
    return answer;
}
