/*
 * Appends a note to kResultNoteFile as UTF-16LE bytes; the file is opened or created without
 * truncation, and the note is written after its current end.
 */
#include "device/selfdiag/result_note.h"

#include <string>

#include "platform/ce/ce.h"

bool AppendResultNote(std::u16string_view note) {
    HANDLE file = CreateFileW(kResultNoteFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    for (char16_t c : note) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    DWORD written = 0;
    // The chain stops at the first failing step, and the handle is closed either way. An empty
    // note writes zero bytes and succeeds when the seek and the write both report success.
    const bool ok =
        SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return ok;
}
