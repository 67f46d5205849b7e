/*
 * Copies desktop files onto the handheld through remote-API calls that each take g_csRapi, and
 * writes update information there. GetProgramFolder reads /proc/self/exe through a reader function
 * and grows its buffer until the answer fits. The deploy helpers join that folder with a fixed
 * name and pass the result to CopyFileToDevice. The other copies open the handheld file themselves
 * and give WritePiecesToDevice a piece buffer, the locked calls and before/after hooks that check
 * for a stop, read back, post progress or pause. The update writers first build the block with
 * BuildUpdateInfoBlock, and both rely on its checks.
 */
#include "desktop/setup/link/device_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "desktop/devicefile/device_file_copy.h"
#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/wizard/wizard_messages.h"
#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"

namespace {

// The program-path buffer starts at this size and grows by the same step. It never grows past
// kPathBufferLimit, which is 64 steps or 65536 bytes.
constexpr std::size_t kPathBufferStep = 1024;
constexpr std::size_t kPathBufferLimit = 64 * 1024;
constexpr DWORD kPiecePauseMs = 100;  // the copies that pause between pieces
// Each registry key create, and each value check in the registry writer, is tried at most this
// many times.
constexpr int kRegistryTries = 10;
// Folder id that CeGetSpecialFolderPath is asked for to get the handheld's Startup folder.
constexpr int kStartupFolderId = 7;

// Setup's handheld file calls: each holds g_csRapi for its own length.
const DeviceFileCalls& LockedFileCalls() {
    // This is a function-local static, so it is built once on first use and shared by every copy
    // in this file.
    static const DeviceFileCalls calls{LockedCeDeleteFile, LockedCeCreateFile, LockedCeWriteFile,
                                       LockedCeSetEndOfFile, LockedCeCloseHandle};
    return calls;
}

// Writes a block to the handheld file; only a write of every byte counts.
bool WriteWhole(HANDLE file, const BYTE* data, DWORD count) {
    DWORD written = 0;
    return LockedCeWriteFile(file, data, count, &written, nullptr) && written == count;
}

// Adds a backslash only when the folder lacks a trailing one. "\Windows\StartUp" and "a.lnk" give
// "\Windows\StartUp\a.lnk", and an empty folder gives "\a.lnk".
std::u16string DevicePathOf(std::u16string_view folder, std::u16string_view name) {
    std::u16string path(folder);
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += name;
    return path;
}

// Returns -1 when the program folder cannot be found or a string allocation throws. Otherwise it
// returns CopyFileToDevice's own 0 or -1.
int DeployFromProgramFolder(const char* fileName, LPCWSTR devicePath) {
    try {
        std::string folder = GetProgramFolder();
        if (folder.empty()) return -1;
        // The folder always ends in '/', so a plain append forms the full host path.
        return CopyFileToDevice((folder + fileName).c_str(), devicePath);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Returns an empty string when the call fails or its length reaches the 260-character buffer,
// since a length that large may be cut.
std::u16string StartupFolder() {
    WCHAR buffer[260] = {};
    DWORD length = LockedCeGetSpecialFolderPath(kStartupFolderId, 260, buffer);
    if (length == 0 || length >= 260) return {};
    return std::u16string(buffer, length);
}

}  // namespace

// Calls read with 1024 bytes, then 2048 and so on, until the answer is at least two bytes shorter
// than the buffer. A 1507-byte path fills 1024 bytes and is taken at 2048. The folder is
// everything through the last '/'. A failed read, no slash, or a buffer that would pass 64 KB
// gives an empty string.
std::string GetProgramFolder(
    const std::function<std::size_t(char* buffer, std::size_t size)>& read) {
    std::vector<char> buffer(kPathBufferStep);
    std::size_t length = 0;
    for (;;) {
        length = read(buffer.data(), buffer.size());
        // Zero is the reader's failure answer, so an empty path is never accepted.
        if (length == 0) return {};
        // An answer that fills the buffer may have been cut: ask again with a larger one.
        if (length + 1 < buffer.size()) break;
        // A reader that always fills the buffer ends here once the 65536-byte buffer has been
        // filled, because 65536 + 1024 passes the limit.
        if (buffer.size() + kPathBufferStep > kPathBufferLimit) return {};
        buffer.resize(buffer.size() + kPathBufferStep);
    }
    std::string path(buffer.data(), length);
    // Only '/' is searched, so this suits host paths, not handheld ones.
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

std::string GetProgramFolder() {
    return GetProgramFolder([](char* buffer, std::size_t size) -> std::size_t {
        // readlink neither terminates the text nor reports a cut. That is why the loop treats a
        // full buffer as possibly cut. Both -1 and 0 become the failure answer 0.
        ssize_t n = ::readlink("/proc/self/exe", buffer, size);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    });
}

// The overload that takes DeviceFileCalls does the delete, create, write and end-of-file steps.
// This one supplies the calls that hold g_csRapi.
int CopyFileToDevice(const char* desktopPath, LPCWSTR devicePath) {
    return CopyFileToDevice(desktopPath, devicePath, LockedFileCalls());
}

int DeployDeviceAgent() {
    return DeployFromProgramFolder("ZELK62INVOKE.DLL", u"\\Windows\\ZELK62INVOKE.DLL");
}

int DeployFlashgate() {
    return DeployFromProgramFolder("flashgate.exe", u"\\windows\\flashgate.exe");
}

// Relies on kDeviceCopyBufferSize covering two pieces, because the read-back area starts one piece
// into the buffer.
int CopyOpenFileToDeviceVerified(int fd, std::uint64_t size, LPCWSTR devicePath,
                                 const std::atomic<int>* running, const std::atomic<int>* cancel,
                                 bool verify) {
    // A null pointer for either flag never asks for a stop. running stops at 0, and cancel stops
    // at any nonzero value.
    auto stopAsked = [&] {
        return (running != nullptr && running->load() == 0) ||
               (cancel != nullptr && cancel->load() != 0);
    };
    // A stop before the start touches nothing on the handheld.
    if (stopAsked()) return 0;
    if (fd < 0 || devicePath == nullptr) return -1;
    LocalBuffer buffer(kDeviceCopyBufferSize);
    if (buffer.get() == nullptr) return -1;
    // Only the first kDevicePieceSize bytes go to the writer as the piece buffer, so a piece and
    // its read-back never overlap.
    BYTE* readBack = buffer.get() + kDevicePieceSize;

    // CREATE_ALWAYS replaces an existing file, so no delete comes first. GENERIC_READ is needed
    // for the read-back.
    HANDLE target = LockedCeCreateFile(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Both an invalid handle and null count as a failed create.
    if (target == INVALID_HANDLE_VALUE || target == nullptr) return -1;

    PieceHooks hooks;
    // A stop in the middle leaves a partial file on the handheld: that is no finished copy.
    hooks.before = [&] { return !stopAsked(); };
    // After each written piece, moves the pointer back by the piece length, reads the same bytes
    // and compares them. The read leaves the pointer at the piece's end again for the next write.
    // A false return ends the copy.
    hooks.after = [&](const BYTE* piece, DWORD count, std::uint64_t) {
        if (verify) {
            DWORD read = 0;
            // The negated count makes this a backwards seek from the current position. count is at
            // most one piece.
            if (LockedCeSetFilePointer(target, -static_cast<LONG>(count), nullptr, FILE_CURRENT) ==
                    INVALID_SET_FILE_POINTER ||
                !LockedCeReadFile(target, readBack, count, &read, nullptr) || read != count ||
                std::memcmp(piece, readBack, count) != 0) {
                return false;
            }
        }
        // The pause follows only a piece that passed. Three pieces take at least 300 ms.
        Sleep(kPiecePauseMs);
        return true;
    };
    bool ok = WritePiecesToDevice(target, size, FileSource(fd),
                                  buffer.span().first(kDevicePieceSize), LockedFileCalls(), hooks);
    // Closed whatever the outcome. A stop after the first piece leaves a partial file and gives
    // -1.
    LockedCeCloseHandle(target);
    return ok ? 0 : -1;
}

// A missing source, an empty source or a null path gives kCopyFailed before any handheld call, so
// an empty source never creates a handheld file here.
DWORD CopyFileToDeviceWithProgress(const char* desktopPath, LPCWSTR devicePath, HWND window) {
    DesktopFile source(desktopPath);
    if (!source.ok() || source.size() == 0 || devicePath == nullptr) return kCopyFailed;
    // kCopyNoMemory comes only from this allocation, which happens before the handheld file is
    // created.
    LocalBuffer buffer(kDeviceCopyBufferSize);
    if (buffer.get() == nullptr) return kCopyNoMemory;
    HANDLE target = LockedCeCreateFile(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE || target == nullptr) return kCopyFailed;

    PieceHooks hooks;
    // done is the running total. With 40000 bytes in 16384-byte pieces the posts are 16384, 32768
    // and 40000, each with total 40000.
    hooks.after = [&](const BYTE*, DWORD, std::uint64_t done) {
        // IsWindow skips a window that was destroyed while the copy runs. The copy carries on
        // without posts.
        if (window != nullptr && IsWindow(window)) {
            PostMessageA(window, WM_TOTAL_PROGRESS, static_cast<WPARAM>(done),
                         static_cast<LPARAM>(source.size()));
        }
        Sleep(kPiecePauseMs);
        return true;
    };
    // The whole buffer is offered as the piece buffer, since nothing is read back here.
    bool ok = WritePiecesToDevice(target, source.size(), FileSource(source.fd()), buffer.span(),
                                  LockedFileCalls(), hooks);
    LockedCeCloseHandle(target);
    return ok ? 0 : kCopyFailed;
}

// Lays out the size at 0, six numbers at 4 to 24 and the item count at 28. Up to 31 name bytes go
// at 32, then 92-byte slots from 64. kUpdateInfoMaxSlots is (4480 - 64) / 92 = 48. Slots that no
// item names stay zero. When two items name one slot, the later one is kept.
std::optional<std::vector<BYTE>> BuildUpdateInfoBlock(const UpdateInfo& info) {
    // More items than slots is refused up front. Each slot number is still checked below.
    if (info.items.size() > kUpdateInfoMaxSlots) return std::nullopt;
    std::vector<BYTE> block(kUpdateInfoBlockSize, 0);
    BYTE* p = block.data();
    le::Put32(p + 0, kUpdateInfoBlockSize);
    le::Put32(p + 4, info.ui);
    le::Put32(p + 8, info.absoluate);
    le::Put32(p + 12, info.FRsvd);
    le::Put32(p + 16, info.PSMStart);
    le::Put32(p + 20, info.PSMLength);
    le::Put32(p + 24, info.Status);
    le::Put32(p + 28, static_cast<DWORD>(info.items.size()));
    // Byte 63 stays zero, so the name is always terminated within its field.
    std::memcpy(p + 32, info.romName.data(), std::min<std::size_t>(info.romName.size(), 31));
    for (const auto& item : info.items) {
        // Each item names its own slot; a slot outside the block is refused, not written past it.
        DWORD slot = le::Get32(item.data() + 84);
        if (slot >= kUpdateInfoMaxSlots) return std::nullopt;
        // Slot 5 starts at 64 + 5 * 92 = 524.
        std::memcpy(p + kUpdateInfoItemsOffset + slot * kUpdateInfoItemSize, item.data(),
                    kUpdateInfoItemSize);
    }
    return block;
}

// CREATE_NEW fails when the file already exists. A second call therefore returns E_FAIL and leaves
// the first file as it is.
HRESULT WriteUpdateInfoFile(const UpdateInfo& info) {
    auto block = BuildUpdateInfoBlock(info);
    if (!block) return E_FAIL;
    HANDLE file = LockedCeCreateFile(u"\\temp\\updinfo.ini", GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return E_FAIL;
    std::vector<BYTE> back(kUpdateInfoBlockSize, 0);
    DWORD read = 0;
    // Each step runs only if the previous one held. The pointer goes back to 0 so the whole block
    // is read and compared.
    bool ok = WriteWhole(file, block->data(), kUpdateInfoBlockSize) &&
              LockedCeSetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
              LockedCeReadFile(file, back.data(), kUpdateInfoBlockSize, &read, nullptr) &&
              read == kUpdateInfoBlockSize && back == *block;
    LockedCeCloseHandle(file);
    return ok ? S_OK : E_FAIL;
}

namespace {

// Each try is a fresh create, and the first success is returned. null means every try failed. The
// caller closes the key.
HKEY CreateKeyWithRetries(LPCWSTR path) {
    for (int i = 0; i < kRegistryTries; ++i) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (LockedCeRegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, 0,
                                   nullptr, &key, &disposition) == ERROR_SUCCESS) {
            return key;
        }
    }
    return nullptr;
}

// Reads the value and writes it when it differs, until it holds or the tries are used up.
bool EnsureValue(HKEY key, LPCWSTR name, DWORD type, const std::vector<BYTE>& data) {
    for (int i = 0; i < kRegistryTries; ++i) {
        // One byte more than expected, so a longer stored value reports a larger size or fails the
        // query instead of matching on its prefix.
        std::vector<BYTE> current(data.size() + 1, 0);
        DWORD currentType = 0;
        DWORD size = static_cast<DWORD>(current.size());
        if (LockedCeRegQueryValueEx(key, name, nullptr, &currentType, current.data(), &size) ==
                ERROR_SUCCESS &&
            currentType == type && size == data.size() &&
            std::equal(data.begin(), data.end(), current.begin())) {
            return true;
        }
        // The set's own result is ignored, and the next pass's query decides. A value that never
        // holds costs ten writes.
        LockedCeRegSetValueEx(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    return false;
}

// Four little-endian bytes, the layout that the query returns for REG_DWORD.
std::vector<BYTE> DwordBytes(DWORD v) {
    std::vector<BYTE> bytes(4);
    le::Put32(bytes.data(), v);
    return bytes;
}

}  // namespace

HRESULT WriteUpdateInfoRegistry(const UpdateInfo& info) {
    // The same checks as the file: the record must fit the block.
    if (!BuildUpdateInfoBlock(info)) return E_FAIL;
    // The parent is created first so the child path exists. Its handle is closed at once.
    HKEY parent = CreateKeyWithRetries(u"Software\\UpdateKey");
    if (parent == nullptr) return E_FAIL;
    LockedCeRegCloseKey(parent);
    HKEY key = CreateKeyWithRetries(u"Software\\UpdateKey\\V2.0");
    if (key == nullptr) return E_FAIL;

    bool ok = true;
    const std::pair<LPCWSTR, DWORD> numbers[] = {{u"ui", info.ui},
                                                 {u"absoluate", info.absoluate},
                                                 {u"FRsvd", info.FRsvd},
                                                 {u"PSMStart", info.PSMStart},
                                                 {u"PSMLength", info.PSMLength},
                                                 {u"Status", info.Status},
                                                 {u"Items", static_cast<DWORD>(info.items.size())}};
    // Seven numbers in all. ok sits on the right of each && so every value is tried even after one
    // fails.
    for (const auto& [name, value] : numbers)
        ok = EnsureValue(key, name, REG_DWORD, DwordBytes(value)) && ok;

    // Cut to 31 characters as in the block, then stored as UTF-16 little-endian with a terminating
    // zero. 13 characters give 28 bytes.
    std::u16string romName = platform::AnsiToWide(info.romName.substr(0, 31));
    std::vector<BYTE> text((romName.size() + 1) * 2, 0);
    for (std::size_t i = 0; i < romName.size(); ++i) le::Put16(text.data() + i * 2, romName[i]);
    ok = EnsureValue(key, u"romname", REG_SZ, text) && ok;

    for (const auto& item : info.items) {
        // Each item's value name is its slot number in decimal, such as "5". Items that share a
        // slot share a value.
        std::u16string name = platform::AnsiToWide(std::to_string(le::Get32(item.data() + 84)));
        ok = EnsureValue(key, name.c_str(), REG_BINARY,
                         std::vector<BYTE>(item.begin(), item.end())) &&
             ok;
    }
    LockedCeRegCloseKey(key);
    return ok ? S_OK : E_FAIL;
}

BOOL RemoveOutlookStartupLink() {
    // An empty folder means the path could not be read, so FALSE is returned without a delete.
    std::u16string folder = StartupFolder();
    if (folder.empty()) return FALSE;
    // Returns the delete's own BOOL, which is FALSE when the link is already gone.
    return LockedCeDeleteFile(DevicePathOf(folder, u"poutlook.lnk").c_str());
}

BOOL RemoveWelcomeStartupLink() {
    std::u16string folder = StartupFolder();
    if (folder.empty()) return FALSE;
    return LockedCeDeleteFile(DevicePathOf(folder, u"Welcome.lnk").c_str());
}

// Returns -1 when the Startup folder cannot be read, and otherwise the deploy result.
int CopySystemUpdateToStartup() {
    std::u16string folder = StartupFolder();
    if (folder.empty()) return -1;
    return DeployFromProgramFolder("System Update.exe",
                                   DevicePathOf(folder, u"System Update.exe").c_str());
}
