// LoadLibraryW, GetProcAddressW and FreeLibrary of a handheld program, and the power manager's
// device power calls.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/library.h"
#include "platform/ce/power.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"
#include "platform/ce/module.h"
#include "platform/core/text.h"

namespace {

// host is used to recognise the same file on a later load. uses counts LoadLibraryW calls not yet
// matched by FreeLibrary.
struct Loaded {
    std::filesystem::path host;
    std::unique_ptr<ce::Module> module;
    unsigned uses = 0;
};

struct Modules {
    std::mutex lock;
    std::map<std::uintptr_t, Loaded> byHandle;
    // Handles start at 0x10000 and step by 0x10000. They are never reused.
    std::uintptr_t next = 0x10000;
};

Modules& Table() {
    static Modules* t = new Modules;  // lives as long as the process: modules are never unmapped
    return *t;
}

// The folder of the program that runs this process ("\Veta" for "\Veta\Veta.exe"), empty when
// the handheld did not start it.
std::u16string ProgramFolder() {
    // Only a backslash splits the folder off: "\Veta\Veta.exe" gives "\Veta", and a path without a
    // backslash gives an empty folder.
    const char* path = std::getenv("ZELK_PROGRAM_PATH");
    if (!path || !*path) return {};
    const std::u16string wide = platform::Utf8ToWide(path);
    const auto slash = wide.find_last_of(u'\\');
    return slash == std::u16string::npos ? std::u16string() : wide.substr(0, slash);
}

// The handheld files a module name may mean, in the order the handheld looks.
std::vector<std::u16string> Candidates(std::u16string name) {
    // With program "\Veta\Veta.exe", "Linkprobe" gives "\Veta\Linkprobe.dll" then
    // "\Windows\Linkprobe.dll". A name with a folder gives just itself. Only a dot in the last
    // part counts as an extension.
    const auto slash = name.find_last_of(u"\\/");
    const std::u16string last = slash == std::u16string::npos ? name : name.substr(slash + 1);
    if (last.find(u'.') == std::u16string::npos) name += u".dll";
    if (slash != std::u16string::npos) return {name};
    std::vector<std::u16string> paths;
    const std::u16string own = ProgramFolder();
    if (!own.empty()) paths.push_back(own + u"\\" + name);
    paths.push_back(u"\\Windows\\" + name);
    return paths;
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    // An error counts as not equal, so an unreadable path never matches a loaded module.
    return std::filesystem::equivalent(a, b, ec);
}

}  // namespace

// A candidate that does not resolve or is not a regular file is skipped. A file already loaded and
// unchanged gains a use and returns its old handle. Otherwise a private copy goes into the run
// directory's "modules" folder. A file that changed gets a new handle, and the old entry stays.
HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string name(fileName, wcslen16(fileName));
    auto& t = Table();
    for (const std::u16string& candidate : Candidates(name)) {
        DWORD error = 0;
        const auto host = ce::HostPath(candidate, &error);
        std::error_code ec;
        if (!host || !std::filesystem::is_regular_file(*host, ec)) continue;
        std::lock_guard<std::mutex> g(t.lock);
        // The file loaded already (and unchanged since) is the same module.
        for (auto& [handle, loaded] : t.byHandle)
            if (SameFile(loaded.host, *host) && !loaded.module->SourceChanged(*host)) {
                ++loaded.uses;
                SetLastError(ERROR_SUCCESS);
                return reinterpret_cast<HMODULE>(handle);
            }
        std::string why;
        auto module =
            ce::Module::LoadPrivateCopy(*host, ce::DeviceState(ce::StateDir()).RunDir() / "modules",
                                        &why);
        if (!module) {
            std::fprintf(stderr, "LoadLibraryW: %s\n", why.c_str());
            break;  // a file that is no module ends the search, as on the handheld
        }
        const std::uintptr_t handle = t.next;
        t.next += 0x10000;
        t.byHandle[handle] = {*host, std::move(module), 1};
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HMODULE>(handle);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byHandle.find(reinterpret_cast<std::uintptr_t>(module));
    if (it == t.byHandle.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const ce::Module& m = *it->second.module;
    std::string exportName;
    const auto value = reinterpret_cast<std::uintptr_t>(procName);
    // A value below 0x10000 is an ordinal. It is looked up in the module's table, scanned up to
    // the row with a null name. Ordinal 0, a missing table or an unknown ordinal ends with
    // ERROR_PROC_NOT_FOUND.
    if (value < 0x10000) {
        // By ordinal, through the module's table.
        auto table = reinterpret_cast<ce::ModuleOrdinalsFunction>(m.Export(ce::kModuleOrdinalsExport));
        for (const ce::ModuleOrdinal* row = table && value ? table() : nullptr; row && row->name;
             ++row)
            if (row->ordinal == value) {
                exportName = row->name;
                break;
            }
    } else {
        exportName = platform::WideToUtf8(
            std::u16string_view(procName, wcslen16(procName)));
    }
    void* function = exportName.empty() ? nullptr : m.Export(exportName);
    if (!function) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<FARPROC>(function);
}

BOOL FreeLibrary(HMODULE module) {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byHandle.find(reinterpret_cast<std::uintptr_t>(module));
    if (it == t.byHandle.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle becomes invalid only once every LoadLibraryW of it has been matched by a
    // FreeLibrary.
    if (--it->second.uses == 0) {
        // Only the handle goes: a module's code stays mapped until the program ends.
        t.byHandle.erase(it);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE* state) {
    // These power calls return their error code directly and set no last error. POWER_NAME is
    // required.
    if (!device || !*device || !state || !(flags & POWER_NAME)) return ERROR_INVALID_PARAMETER;
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    if (!model) return ERROR_FILE_NOT_FOUND;
    return model->DevicePower(std::u16string_view(device, wcslen16(device)), state);
}

DWORD SetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE state) {
    // States outside D0 to D4 are refused before the model is asked.
    if (!device || !*device || !(flags & POWER_NAME) || state < D0 || state > D4)
        return ERROR_INVALID_PARAMETER;
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    if (!model) return ERROR_FILE_NOT_FOUND;
    return model->SetDevicePower(std::u16string_view(device, wcslen16(device)), state);
}
