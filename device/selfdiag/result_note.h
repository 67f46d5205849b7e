// A note for "\VETA\Result.TXT" from a page's own test ("Bluetooth LED Test Fail"): appended
// after the file's last character as UTF-16LE, without terminator or separator; the file is made
// when missing and never cut short.
#pragma once

#include <string_view>

inline constexpr const char16_t* kResultNoteFile = u"\\VETA\\Result.TXT";

// False when the file cannot be opened or written (the note is then lost; nothing else happens).
bool AppendResultNote(std::u16string_view note);
