// A program that meets others on a named event, for the named-event tests. Its one argument is
// "MODE NAME": it creates the auto-reset event NAME and appends "created <last error>" to
// "\Temp\<its file name>.log" (and prints it), then by MODE:
//   wait      waits on it with WaitForSingleObject, appends "signalled <n>" after each release
//   msgwait   the same with MsgWaitForMultipleObjects
//   set       sets it once and ends
// A program the handheld did not start (a desktop program) only prints.
#include <cstdio>
#include <string>

#include "platform/ce/ce.h"
#include "platform/core/text.h"
#include "platform/ui/ui.h"

namespace {

std::u16string g_log;

void Note(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (g_log.empty()) return;
    CreateDirectoryW(u"\\Temp", nullptr);
    HANDLE h = CreateFileW(g_log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetFilePointer(h, 0, nullptr, FILE_END);
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string arg = argc > 1 ? argv[1] : "";
    const auto space = arg.find(' ');
    if (space == std::string::npos) {
        std::fprintf(stderr, "usage: event_peer \"wait|msgwait|set NAME\"\n");
        return 2;
    }
    const std::string mode = arg.substr(0, space);
    const std::u16string name = platform::Utf8ToWide(arg.substr(space + 1));
    WCHAR self[260] = {};
    if (const DWORD length = GetModuleFileNameW(nullptr, self, 260)) {
        const std::u16string path(self, length);
        g_log = u"\\Temp\\" + path.substr(path.find_last_of(u'\\') + 1) + u".log";
    }

    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    Note("created " + std::to_string(event ? GetLastError() : 0xFFFFFFFFu));
    if (!event) return 1;
    if (mode == "set") {
        Note(SetEvent(event) ? "set" : "set failed");
        CloseHandle(event);
        return 0;
    }
    for (int n = 1;; ++n) {
        const DWORD r = mode == "msgwait"
                            ? MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT)
                            : WaitForSingleObject(event, INFINITE);
        if (r == WAIT_OBJECT_0) {
            Note("signalled " + std::to_string(n));
        } else if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            --n;
        } else {
            Note("wait failed");
            return 1;
        }
    }
}
