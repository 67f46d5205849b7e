// "\Windows\toolhelp.dll", which the handheld installs at each OS start: the process snapshot's
// calls for a program that loads the library, handed on to the OS layer of the process it is
// loaded into (platform/ce/toolhelp.h). Without the file the OS layer's snapshots fail too.
#include "platform/ce/toolhelp.h"

extern "C" {

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) { return ce::TakeProcessSnapshot(flags); }
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    return ce::SnapshotEntry(snapshot, entry, true);
}
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    return ce::SnapshotEntry(snapshot, entry, false);
}
BOOL CloseToolhelp32Snapshot(HANDLE snapshot) { return ce::CloseProcessSnapshot(snapshot); }

}  // extern "C"
