// A handheld program's own module loading: LoadLibraryW, GetProcAddressW (by name or by
// ordinal) and FreeLibrary, as the handheld looks for modules.
#pragma once

#include <cstdint>

#include "platform/core/types.h"

// A module's handle is of the dialog layer's instance type (platform/ui/ui.h), as on the handheld.
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void (*)();

// An ordinal in place of an export's name, as GetProcAddressW takes it: a value below 0x10000.
inline LPCWSTR MAKEINTORDINAL(WORD ordinal) {
    return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(ordinal));
}
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// Loads a handheld module (a shared library built as one) into this program, as the handheld
// looks for it: a name with a folder ("\Windows\Note_prj.dll") is that file; a bare name
// ("WAAGS46.DLL", "Linkprobe") is looked for in the program's own folder, then in "\Windows"; a
// name without an extension gets ".dll". Loading the same file again gives the same handle and
// counts one more use. Null with ERROR_MOD_NOT_FOUND when no such file is there (or it is no
// module), ERROR_INVALID_PARAMETER for no name.
HMODULE LoadLibraryW(LPCWSTR fileName);
// A function the module exports: by its name, or by the ordinal its export table gives it
// (MAKEINTORDINAL, see ce::ModuleOrdinal). Null with ERROR_PROC_NOT_FOUND when it has none,
// ERROR_INVALID_HANDLE for a handle that is no loaded module.
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
// Ends one use; after the last the handle is no longer valid. FALSE with ERROR_INVALID_HANDLE for
// a handle that is no loaded module. The module's code stays mapped until the program ends (a
// thread it started may still run in it).
BOOL FreeLibrary(HMODULE module);

namespace ce {
// A module's ordinals: an export named "ModuleOrdinals" (extern "C", taking nothing) returns its
// table, rows of an ordinal and the name of the export it stands for, ended by a row {0, nullptr}.
struct ModuleOrdinal {
    WORD ordinal;
    const char* name;
};
using ModuleOrdinalsFunction = const ModuleOrdinal* (*)();
inline constexpr char kModuleOrdinalsExport[] = "ModuleOrdinals";
}  // namespace ce

