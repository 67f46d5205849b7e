// "setup.ini", the settings file of the update package, and the lookups Setup makes in it.
//
// The file lies in the program folder. Its sections and keys:
//   [Image]  LOADDEFAULT=1                 use the package image without a file dialog
//            COMBOMODEL_EN=ZK62EN.IMG      image for the radio model in that language
//            NONCOMBOMODEL_EN=...          image for the model without the radio
//            COMBOMODEL=... NONCOMBOMODEL=...   the same for any language
//   [0409]   RESMODULE=setup0409.so        resource module of a desktop language ("%04x")
//            Help=https://... or help\index.htm
//   [Help]   Help=...                      help location for any language
// File names are relative to the program folder; they may use '\' or '/' and must stay inside the
// folder (no absolute name, no ".."). The package was made for a file system that ignores case, so
// a name that is not found as written is looked up without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/types.h"
#include "shared/device_records.h"

namespace profile {

// A profile file read into memory: sections and keys compare without regard to (ASCII) case; the
// first section of a name and the first key of a name in it count; names and values are trimmed of
// blanks; a value in matching single or double quotes loses them; lines that start with ';' are
// comments.
class ProfileText {
  public:
    explicit ProfileText(std::string_view text);
    // The file's contents; nothing when it cannot be read (missing, not a regular file, > 16 MB).
    static std::optional<ProfileText> Load(const std::string& path);

    // The value of a key, whole; nothing when the section or key is absent.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    std::vector<Section> sections_;
};

// The profile calls in their desktop form. A missing file, section or key gives the default (null
// reads as ""). The value is copied cut to size - 1 characters and a NUL; the result is the number
// of characters copied.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out,
                               DWORD size, LPCSTR path);
// The leading integer of the value (decimal, or hexadecimal after "0x"; a leading '-' negates);
// the default when the key is missing or empty, 0 when the value starts with no number.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR path);

}  // namespace profile

// Values are read with a 512-character buffer: a value holds at most 511 characters, and a path
// value longer than that is refused, not cut.
inline constexpr DWORD kProfileValueChars = 512;

// The help address used when "setup.ini" names none.
inline constexpr char kDefaultHelpAddress[] = "https://www.kambrel.example/support/zelk-k62/";

// "setup.ini" in a program folder (which ends with '/').
std::string SetupIniPath(LPCSTR programFolder);

// "LOADDEFAULT" of section "Image" is nonzero.
BOOL IsLoadDefault(LPCSTR programFolder);

// TRUE when "setup.ini" names an image for this handheld ("COMBOMODEL" or "NONCOMBOMODEL" by its
// dwComboFlag, with "_" and its language code, else without) and the file exists. With `outPath`,
// the full path is copied when it fits *size characters with its NUL and *size becomes its length;
// when it does not fit, the result is FALSE, out is "" and *size the size needed.
BOOL FindPackageImage(LPCSTR programFolder, const PdaInfo& pda, LPSTR outPath, DWORD* size);
BOOL HasPackageImage(LPCSTR programFolder, const PdaInfo& pda);

// TRUE with the full path of the language's resource module ("RESMODULE" of section "%04x" of the
// LANGID; 0 stands for the desktop's default language). The path is copied as by
// FindPackageImage; the file need not exist.
BOOL GetResourceModulePath(LPCSTR programFolder, LPSTR outPath, DWORD* size, LANGID langId);

// The help location of a language: "Help" of its section, else "Help" of section "Help". An HTTP
// or HTTPS address is used as it is, anything else is a file name in the program folder. TRUE when
// a location was found; FALSE with kDefaultHelpAddress in `out` when none was (or when the one
// found does not fit). *size holds out's size in characters and becomes the length copied.
BOOL GetHelpLocation(LPCSTR programFolder, LPSTR out, DWORD* size, LANGID langId);

// The desktop's default language, from the locale of the environment (LC_ALL, LC_MESSAGES, LANG):
// the identifier of its language in the package's language table, English (0x0409) otherwise.
LANGID DesktopDefaultLangId();

// True when the text is an HTTP or HTTPS address with a server name.
bool IsWebAddress(std::string_view text);

// The full path of a file named in "setup.ini": nothing when the name is longer than 511
// characters, absolute, or leaves the folder through "..".
std::optional<std::string> ResolvePackagePath(LPCSTR programFolder, std::string_view name);
