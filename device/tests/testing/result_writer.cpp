// A stand-in test program for the runner's tests, installed under the names of the suite's
// programs ("\Veta\Button.exe" ...). It does what the file beside it with the extension ".cfg"
// says ("\Veta\Button.cfg"), one "key=value" a line:
//   item=Button        the item whose result it writes (none: writes nothing)
//   code=0x80010001    the code it writes
//   exit=259           the exit code it ends with (0 when not given)
//   hold=\Veta\x.gate  a device file it opens before it writes its result: a pipe there (a
//                      test's PipeGate) keeps it running until the test releases it
//   cmdline=/T 5       started with "/P" (the settings switch), it writes this as its item's
//                      "CmdLine" instead of a result ("\n" in it stands for a line feed)
// and appends "<its path>|<its command line>" to "\Temp\result_writer.log", so a test sees which
// programs ran, in which order, with which command line.
#include <cstdlib>
#include <optional>
#include <string>

#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/core/text.h"

namespace {

std::optional<std::string> ReadDeviceFile(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(h);
    return text;
}

void AppendDeviceFile(const std::u16string& path, const std::string& line) {
    CreateDirectoryW(u"\\Temp", nullptr);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
    WCHAR self[260] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, 260);
    if (length == 0 || length >= 260) return 2;
    const std::u16string path(self, length);
    AppendDeviceFile(u"\\Temp\\result_writer.log",
                     platform::WideToUtf8(path) + "|" + (argc > 1 ? argv[1] : "") + "\n");

    const std::size_t dot = path.find_last_of(u'.');
    const std::u16string config = (dot == std::u16string::npos ? path : path.substr(0, dot)) + u".cfg";
    std::string item, hold, cmdline;
    bool hasCmdline = false;
    DWORD code = 0, exitCode = 0;
    if (auto text = ReadDeviceFile(config)) {
        std::size_t pos = 0;
        while (pos < text->size()) {
            std::size_t end = text->find('\n', pos);
            if (end == std::string::npos) end = text->size();
            std::string line = text->substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pos = end + 1;
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "item") item = value;
            if (key == "code") code = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
            if (key == "exit") exitCode = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
            if (key == "hold") hold = value;
            if (key == "cmdline") {
                hasCmdline = true;
                cmdline.clear();
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
                        cmdline.push_back('\n');
                        ++i;
                    } else {
                        cmdline.push_back(value[i]);
                    }
                }
            }
        }
    }
    if (!hold.empty()) {
        HANDLE gate = CreateFileW(platform::Utf8ToWide(hold).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (gate != INVALID_HANDLE_VALUE) CloseHandle(gate);
    }
    // "/P": the settings run, which leaves the command line it was set to and no verdict.
    const std::string args = argc > 1 ? argv[1] : "";
    if (args.find("/P") != std::string::npos) {
        if (!item.empty() && hasCmdline)
            SetItemString(platform::Utf8ToWide(item).c_str(), u"CmdLine",
                          platform::Utf8ToWide(cmdline).c_str());
        ExitProcess(exitCode);
    }
    if (!item.empty()) WriteResult(platform::Utf8ToWide(item).c_str(), code);
    ExitProcess(exitCode);
}
