#include "desktop/targetcheck/get_zlk62_info.h"

#include <dlfcn.h>

#include <filesystem>
#include <span>

#include "desktop/devicefile/device_file_copy.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "shared/device_records.h"

namespace {

constexpr DWORD kConnectWaitMs = 2500;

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

    int answer =
        CopyFileToDevice(AgentDesktopPath().c_str(), kAgentDevicePath, RapiFileCalls()) != 0
            ? kAgentNotCopied
            : QueryTarget();
    // The agent leaves the handheld whatever the outcome.
    CeDeleteFile(kAgentDevicePath);
    if (FAILED(CeRapiUninit())) return kRapiError;
    return answer;
}
