// The shell's Note_prj.dll, as the handheld installs it in "\Windows": the storage-card
// enumeration, exported by ordinal (7 the first card, 8 the next), over the OS's own.
#include "platform/ce/ce.h"
#include "platform/ce/library.h"

extern "C" {

HANDLE NoteFindFirstFlashCard(WIN32_FIND_DATAW* data) {
    return FindFirstFlashCard(data);
}

BOOL NoteFindNextFlashCard(HANDLE search, WIN32_FIND_DATAW* data) {
    return FindNextFlashCard(search, data);
}

const ce::ModuleOrdinal* ModuleOrdinals() {
    static const ce::ModuleOrdinal kOrdinals[] = {
        {7, "NoteFindFirstFlashCard"},
        {8, "NoteFindNextFlashCard"},
        {0, nullptr},
    };
    return kOrdinals;
}

}  // extern "C"
