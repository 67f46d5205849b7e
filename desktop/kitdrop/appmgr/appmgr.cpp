/*
 * Installs onto the handheld the files of the cabinets that an application-manager ini names.
 * InstallFromIni reads the ini, ParseAppManagerIni turns it into components and their cabinet
 * names, and ReadCabinet unpacks each cabinet into memory with libarchive, checking names,
 * duplicates and sizes. Only after every cabinet has been read does it start the remote-API link;
 * InstallFiles then creates the folders and writes each file in pieces through
 * WritePiecesToDevice. Section names, keys and file names are compared in lower case throughout.
 * Each failure stops the work and leaves a reason in *error.
 */
#include "desktop/kitdrop/appmgr/appmgr.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>

#include "desktop/devicefile/device_file_copy.h"
#include "desktop/kitdrop/package.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"

namespace {

// isspace also strips a carriage return, which is how CR LF lines lose their CR.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Empty parts are dropped: "a, ,b," gives {"a", "b"}, and an empty or all-comma string gives no
// entries.
std::vector<std::string> SplitList(std::string_view s) {
    std::vector<std::string> out;
    while (true) {
        auto comma = s.find(',');
        std::string_view part = Trim(s.substr(0, comma));
        if (!part.empty()) out.emplace_back(part);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

bool ParseAppManagerIni(std::string_view text, AppManagerIni* ini, std::string* error) {
    // section (lower case) -> key (lower case) -> value
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        auto nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        // A last line without a newline takes the rest of the text, so the loop ends.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // A lone "[" has '[' as both its first and last character, so it is refused here
            // rather than cut to a negative length.
            if (line.back() != ']') {
                *error = "line " + std::to_string(lineNo) + ": unclosed section name";
                return false;
            }
            sections.emplace_back(Lower(Trim(line.substr(1, line.size() - 2))),
                                  std::vector<std::pair<std::string, std::string>>{});
            continue;
        }
        auto eq = line.find('=');
        // A key line before any section header is an error, like a line without '='.
        if (eq == std::string_view::npos || sections.empty()) {
            *error = "line " + std::to_string(lineNo) + ": not a \"key = value\" line of a section";
            return false;
        }
        // The value keeps its case and is split at the first '=', so "a = b=c" stores "b=c".
        sections.back().second.emplace_back(Lower(Trim(line.substr(0, eq))),
                                            std::string(Trim(line.substr(eq + 1))));
    }
    // Looks through the sections in order and answers the first matching key in any section of
    // that name, so the first occurrence wins.
    auto find = [&](const std::string& section, const std::string& key) -> const std::string* {
        for (const auto& [name, values] : sections)
            if (name == section)
                for (const auto& [k, v] : values)
                    if (k == key) return &v;
        return nullptr;
    };

    AppManagerIni result;
    const std::string* component = find("ceappmanager", "component");
    if (!component) {
        *error = "no \"Component\" in [CEAppManager]";
        return false;
    }
    if (const std::string* v = find("ceappmanager", "version")) result.version = *v;
    for (const std::string& name : SplitList(*component)) {
        AppManagerComponent c;
        c.name = name;
        // The component's section is looked up in lower case, so "Component = App" finds "[APP]".
        const std::string* cabs = find(Lower(name), "cabfiles");
        if (!cabs) {
            *error = "component \"" + name + "\" has no \"CabFiles\"";
            return false;
        }
        c.cabFiles = SplitList(*cabs);
        for (const auto& cab : c.cabFiles) {
            // A cabinet is a file beside the ini, never a path.
            if (!IsSafeMemberName(cab)) {
                *error = "cabinet name not allowed: \"" + cab + "\"";
                return false;
            }
        }
        // A CabFiles holding only commas or spaces yields no names, which is refused here.
        if (c.cabFiles.empty()) {
            *error = "component \"" + name + "\" names no cabinet";
            return false;
        }
        if (const std::string* d = find(Lower(name), "description")) c.description = *d;
        result.components.push_back(std::move(c));
    }
    // A Component value with no names after splitting leaves nothing to install.
    if (result.components.empty()) {
        *error = "no component to install";
        return false;
    }
    *ini = std::move(result);
    return true;
}

bool IsSafeCabinetPath(std::string_view path) {
    // Every part of the path is checked: a leading, trailing or doubled '/' makes an empty part
    // and is refused. "sub/app.dll" passes, while "/x", "a//b", "C:x" and "../x" fail.
    if (path.empty() || path.size() > 260) return false;
    while (true) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part) {
            auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F || c == '\\' || c == ':') return false;
        }
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

bool ReadCabinet(const std::string& path, std::vector<CabinetFile>* files, std::string* error) {
    // The reader is freed by archive_read_free on every return below.
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a) {
        *error = "out of memory";
        return false;
    }
    archive_read_support_format_cab(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        *error = path + ": " + archive_error_string(a.get());
        return false;
    }
    std::vector<CabinetFile> out;
    std::set<std::string> seen;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
            *error = path + ": " + archive_error_string(a.get());
            return false;
        }
        // Folder entries are skipped; InstallFiles creates the folders from the paths of the
        // files.
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;
        const char* utf8 = archive_entry_pathname_utf8(entry);
        // An entry with no UTF-8 name becomes "", which the path check refuses.
        std::string name = utf8 ? utf8 : "";
        // Backslashes become '/' before the check, so each part of a backslash path is checked on
        // its own.
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!IsSafeCabinetPath(name)) {
            *error = path + ": file name not allowed: \"" + name + "\"";
            return false;
        }
        // The handheld compares names without regard to case.
        if (!seen.insert(Lower(name)).second) {
            *error = path + ": two files named \"" + name + "\"";
            return false;
        }
        // Checked before the entry's data is read, so one cabinet holds at most kMaxCabinetFiles
        // files.
        if (out.size() >= kMaxCabinetFiles) {
            *error = path + ": too many files";
            return false;
        }
        CabinetFile file;
        file.path = name;
        char buffer[64 * 1024];
        for (;;) {
            la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                *error = path + ": " + archive_error_string(a.get());
                return false;
            }
            // The total runs across the whole cabinet; both limits (64 MiB per file, 256 MiB per
            // cabinet) are checked before the chunk is appended, so memory never grows past them.
            total += static_cast<std::uint64_t>(n);
            if (file.data.size() + static_cast<std::size_t>(n) > kMaxCabinetFileBytes ||
                total > kMaxCabinetTotalBytes) {
                *error = path + ": unpacks to more than the limit";
                return false;
            }
            file.data.insert(file.data.end(), buffer, buffer + n);
        }
        out.push_back(std::move(file));
    }
    *files = std::move(out);
    return true;
}

namespace {

bool EnsureFolder(const std::u16string& folder) {
    // An existing entry that is not a folder is a failure rather than something to create over.
    DWORD attributes = CeGetFileAttributes(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return CeCreateDirectory(folder.c_str(), nullptr) != FALSE;
}

bool WriteDeviceFile(const std::u16string& target, const std::vector<std::uint8_t>& data) {
    // CREATE_ALWAYS replaces a file already at the target.
    HANDLE h = CeCreateFile(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // One piece is the smallest buffer WritePiecesToDevice accepts; the data it copies from lives
    // in the caller's vector for the whole call.
    std::vector<BYTE> buffer(kDevicePieceSize);
    bool ok = WritePiecesToDevice(h, data.size(), MemorySource(data), buffer, RapiFileCalls()) &&
              CeSetEndOfFile(h);
    // The close is attempted even after a failed write, and a refused close also fails the file.
    ok = CeCloseHandle(h) && ok;
    // A file not written whole is deleted, so no partial file stays on the handheld.
    if (!ok) CeDeleteFile(target.c_str());
    return ok;
}

}  // namespace

bool InstallFiles(const std::vector<CabinetFile>& files, const std::u16string& folder,
                  std::string* error) {
    if (!EnsureFolder(folder)) {
        *error = "cannot create the folder " + platform::WideToUtf8(folder) + " on the handheld";
        return false;
    }
    // Each sub-folder is checked or created only the first time a file path reaches it.
    std::set<std::u16string> made;
    for (const auto& f : files) {
        std::u16string target = folder;
        std::string_view rest = f.path;
        // Sub-folders first.
        for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
            // A path such as "bin/x.dll" under \Veta first ensures \Veta\bin, then writes
            // \Veta\bin\x.dll.
            target += u"\\" + platform::Utf8ToWide(rest.substr(0, slash));
            rest.remove_prefix(slash + 1);
            if (made.insert(target).second && !EnsureFolder(target)) {
                *error =
                    "cannot create the folder " + platform::WideToUtf8(target) + " on the handheld";
                return false;
            }
        }
        target += u"\\" + platform::Utf8ToWide(rest);
        if (!WriteDeviceFile(target, f.data)) {
            *error = "cannot write " + platform::WideToUtf8(target) + " on the handheld";
            return false;
        }
    }
    return true;
}

int InstallFromIni(const std::string& iniPath, unsigned connectWaitMs, std::string* error) {
    std::ifstream in(iniPath, std::ios::binary);
    if (!in) {
        *error = "cannot read " + iniPath;
        return -1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), {});
    AppManagerIni ini;
    if (!ParseAppManagerIni(text, &ini, error)) {
        *error = iniPath + ": " + *error;
        return -1;
    }
    // The ini's folder, kept with its trailing '/'; "/opt/pkg/m48.ini" gives "/opt/pkg/". With no
    // '/', rfind's npos plus 1 wraps to 0, giving "", so cabinets are read from the working
    // directory.
    const std::string folder = iniPath.substr(0, iniPath.rfind('/') + 1);

    // Every cabinet is read and checked before anything reaches the handheld.
    std::vector<CabinetFile> files;
    std::set<std::string> names;
    for (const auto& component : ini.components)
        for (const auto& cab : component.cabFiles) {
            std::vector<CabinetFile> part;
            if (!ReadCabinet(folder + cab, &part, error)) return -1;
            for (auto& f : part) {
                // The same file name, in any case, in two cabinets is refused, because the
                // handheld would see both as one file.
                if (!names.insert(Lower(f.path)).second) {
                    *error = "two cabinets carry \"" + f.path + "\"";
                    return -1;
                }
                files.push_back(std::move(f));
            }
        }

    // Without a handheld's link named there is nothing to wait for.
    if (platform::rapi::Endpoint().empty()) {
        *error = "no handheld is connected (ZELK_RAPI_SOCKET names no handheld's link)";
        return -1;
    }
    RAPIINIT init{sizeof(RAPIINIT), nullptr, 0};
    if (FAILED(CeRapiInitEx(&init))) {
        *error = "the remote-API link could not be started";
        return -1;
    }
    // A timeout or a failed start of the link both end the link again before returning.
    DWORD wait = WaitForSingleObject(init.heRapiInit, connectWaitMs);
    if (wait != WAIT_OBJECT_0 || FAILED(init.hrRapiInit)) {
        CeRapiUninit();
        *error = "no handheld is connected";
        return -1;
    }
    bool ok = InstallFiles(files, kSuiteFolder, error);
    CeRapiUninit();
    // On success this answers the count of files installed from all cabinets.
    return ok ? static_cast<int>(files.size()) : -1;
}
