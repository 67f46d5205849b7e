// The input is a "setup.ini". Every lookup must answer without fault, and every path it gives must
// lie inside the package folder (or, for help, be a web address or the built-in one).
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/setup/package/setup_ini.h"

namespace {

// Builds the scratch package folder once per process. It holds an image at the root, one under
// Images and a resource module, each one byte long. The returned path ends in "/", so a prefix
// match in MustBeInside cannot accept a sibling such as "ini-fuzz-abc123x".
const std::string& Folder() {
    static const std::string folder = [] {
        // In memory when the machine offers it: every input is written and read back many times.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        // mkdtemp fills in the XXXXXX in place, so after the call `pattern` names the directory it
        // made.
        std::string pattern = (base / "ini-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::filesystem::create_directories(pattern + "/Images");
        for (const char* name : {"/ZK62EN.IMG", "/Images/plain.img", "/res0409.so"}) {
            std::FILE* f = std::fopen((pattern + name).c_str(), "w");
            if (f == nullptr) std::abort();
            std::fputs("x", f);
            std::fclose(f);
        }
        // The atexit handler must be a captureless lambda, so it reaches the directory through
        // this static copy rather than capturing `pattern`.
        static const std::string made = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return pattern + "/";
    }();
    return folder;
}

void MustBeInside(const char* path) {
    const std::string p(path);
    const std::string& folder = Folder();
    // A prefix match alone can be escaped by parent steps such as "Images/../../x". So a "/../"
    // anywhere and a trailing "/.." are also rejected.
    if (p.compare(0, folder.size(), folder) != 0) std::abort();
    if (p.find("/../") != std::string::npos) std::abort();
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = Folder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        // Opened with "wb", so each run replaces the previous input; an empty input leaves an
        // empty setup.ini.
        std::FILE* f = std::fopen((folder + "setup.ini").c_str(), "wb");
        if (f == nullptr) std::abort();
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }

    // The same bytes are parsed in memory as well, so the profile reader is exercised without the
    // file.
    const profile::ProfileText parsed(text);
    (void)parsed.Get("Image", "LOADDEFAULT");
    (void)parsed.Get("0409", "Help");
    IsLoadDefault(folder.c_str());

    // Three languages times two models give six image lookups per input.
    for (DWORD lang : {0x0409u, 0x040Cu, 0x0C0Au}) {
        for (bool radio : {true, false}) {
            PdaInfo pda{};
            pda.dwLangId = lang;
            pda.dwComboFlag = radio ? kComboFlagRadioModel : kComboFlagPlainModel;
            char out[600];
            DWORD outSize = sizeof out;
            if (FindPackageImage(folder.c_str(), pda, out, &outSize)) MustBeInside(out);
        }
    }
    for (LANGID lang : {LANGID{0x0409}, LANGID{0x040C}}) {
        char out[600];
        DWORD outSize = sizeof out;
        if (GetResourceModulePath(folder.c_str(), out, &outSize, lang)) MustBeInside(out);
        // outSize is passed by pointer, so it is set back to the full 600 before the second call.
        outSize = sizeof out;
        if (GetHelpLocation(folder.c_str(), out, &outSize, lang) && !IsWebAddress(out))
            MustBeInside(out);
    }
    // A 16-byte buffer drives the too-small path; the result is ignored, and the call only has to
    // return without fault.
    char small[16];
    DWORD smallSize = sizeof small;
    GetHelpLocation(folder.c_str(), small, &smallSize, 0x0409);
    return 0;
}
