// Handheld programs: started from a private copy of their file as ordinary processes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/devices.h"
#include "platform/ce/device_state.h"
#include "platform/core/text.h"

extern char** environ;

namespace {

struct ProcessState {
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
    pid_t pid = -1;
    // Whether the program has ended (its id may be another's from then on), and the code that
    // TerminateProcess gave it; under the lock.
    std::mutex lock;
    bool ended = false;
    std::optional<DWORD> terminatedWith;
};

struct ProcessTable {
    std::mutex lock;
    // Both handles of a started program, while they may be asked for its exit code.
    std::map<std::uintptr_t, std::shared_ptr<ProcessState>> byHandle;
};

ProcessTable& Processes() {
    static auto* t = new ProcessTable;
    return *t;
}

std::atomic<unsigned> g_copyCounter{0};

using ce::Fail;

constexpr const char* kProgramPathVar = "ZELK_PROGRAM_PATH=";
constexpr const char* kExitFileVar = "ZELK_EXIT_CODE_FILE=";
constexpr const char* kHiveVar = "PLATFORM_REGISTRY_HIVE=";
constexpr const char* kUiDirVar = "PLATFORM_UI_DIR=";
constexpr const char* kScriptVar = "PLATFORM_UI_SCRIPT=";
constexpr const char* kTranscriptVar = "PLATFORM_UI_TRANSCRIPT=";
constexpr const char* kKeepUnreachedVar = "PLATFORM_UI_SCRIPT_KEEP_UNREACHED=";
constexpr const char* kLibraryPathVar = "LD_LIBRARY_PATH=";

std::optional<DWORD> ReadExitFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    unsigned long long value = 0;
    if (!(in >> value) || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<DWORD>(value);
}

bool CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    std::filesystem::permissions(to, std::filesystem::perms::owner_all, ec);
    return !ec;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR application, LPCWSTR commandLine, void*, void*, BOOL, DWORD, void*,
                    LPCWSTR, STARTUPINFOW*, PROCESS_INFORMATION* info) {
    if (!application) return Fail(ERROR_INVALID_PARAMETER);
    auto dir = ce::StateDir();
    if (dir.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    DWORD error = 0;
    // A bare program name ("peghelp.exe", "ctlpnl") is looked for in "\Windows", with ".exe"
    // when it names no extension.
    std::u16string path(application, wcslen16(application));
    if (!path.empty() && path.find(u'\\') == std::u16string::npos &&
        path.find(u'/') == std::u16string::npos) {
        if (path.find(u'.') == std::u16string::npos) path += u".exe";
        path = u"\\Windows\\" + path;
    }
    auto host = ce::HostPath(path, &error);
    if (!host) return Fail(error);
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);

    // The program runs from its own copy, so the handheld file can be replaced while it runs.
    ce::DeviceState state(dir);
    auto programs = state.RunDir() / "programs";
    std::error_code ec;
    std::filesystem::create_directories(programs, ec);
    auto copy = programs / (std::to_string(::getpid()) + "-" + std::to_string(g_copyCounter++) +
                            "-" + host->filename().string());
    if (!CopyFile(*host, copy)) return Fail(ERROR_ACCESS_DENIED);

    std::string arg0 = platform::WideToUtf8(application);
    std::string arg1 = commandLine ? platform::WideToUtf8(commandLine) : std::string();
    std::vector<char*> argv{arg0.data()};
    if (!arg1.empty()) argv.push_back(arg1.data());
    argv.push_back(nullptr);

    // The program learns its handheld path and where to leave its 32-bit exit code (a host exit
    // status holds only 8 bits) from its environment.
    const auto exitFile = programs / (std::to_string(::getpid()) + "-" +
                                      std::to_string(g_copyCounter++) + ".exit");
    std::filesystem::remove(exitFile, ec);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ZELK_DEVICE_STATE=", 18) != 0 &&
            std::strncmp(*e, kProgramPathVar, std::strlen(kProgramPathVar)) != 0 &&
            std::strncmp(*e, kExitFileVar, std::strlen(kExitFileVar)) != 0 &&
            std::strncmp(*e, kHiveVar, std::strlen(kHiveVar)) != 0 &&
            std::strncmp(*e, kUiDirVar, std::strlen(kUiDirVar)) != 0 &&
            // A script answers the start it was left for, never the programs that start starts;
            // and what it did goes to that start's transcript alone (set below for a start that
            // takes a script), never to the transcript of the program that starts another.
            std::strncmp(*e, kScriptVar, std::strlen(kScriptVar)) != 0 &&
            std::strncmp(*e, kTranscriptVar, std::strlen(kTranscriptVar)) != 0 &&
            std::strncmp(*e, kKeepUnreachedVar, std::strlen(kKeepUnreachedVar)) != 0 &&
            std::strncmp(*e, kLibraryPathVar, std::strlen(kLibraryPathVar)) != 0) {
            envText.emplace_back(*e);
        }
    }
    // The modules a program imports are found as the handheld finds them: in the program's own
    // folder, then in "\Windows" (a module named "Linkprobe.dll" is that file there).
    envText.push_back(std::string(kLibraryPathVar) + host->parent_path().string() + ":" +
                      (state.FsRoot() / "Windows").string());
    envText.push_back("ZELK_DEVICE_STATE=" + dir.string());
    envText.push_back(kProgramPathVar + arg0);
    envText.push_back(kExitFileVar + exitFile.string());
    envText.push_back(kHiveVar + state.RegistryFile().string());  // the handheld's own registry
    // The handheld's programs meet in a UI folder of their own handheld: their windows, named
    // events and running programs are private to it.
    envText.push_back(std::string(kUiDirVar) + state.UiDir().string());
    // A script left for this program's next start (handheld ctl script) is this start's.
    // What the script did goes to the transcript the handheld was given (when the handheld itself
    // starts the program), else to one beside the script ("<PROGRAM>.transcript"). A handheld
    // program (started as one: it knows its program path) that starts another hands on no
    // transcript: its own is its own.
    const auto script = ce::ScriptFileFor(state, std::u16string_view(application, wcslen16(application)));
    std::filesystem::path taken, transcript;
    if (std::filesystem::exists(script, ec)) {
        taken = programs /
                (std::to_string(::getpid()) + "-" + std::to_string(g_copyCounter++) + ".script");
        std::filesystem::rename(script, taken, ec);
        if (!ec) {
            std::erase_if(envText,
                          [](const std::string& e) { return e.starts_with("PLATFORM_UI="); });
            envText.push_back(kScriptVar + taken.string());
            // A start that ends before the script's first wait leaves the script for the next.
            envText.push_back(std::string(kKeepUnreachedVar) + "1");
            const char* self = std::getenv("ZELK_PROGRAM_PATH");
            const char* given = self && *self ? nullptr : std::getenv("PLATFORM_UI_TRANSCRIPT");
            transcript =
                given && *given ? std::filesystem::path(given) : ce::TranscriptFileFor(script);
            if (!(given && *given))
                std::filesystem::remove(transcript, ec);  // the last start's, not this one's
            envText.push_back(kTranscriptVar + transcript.string());
        } else {
            taken.clear();
        }
    }
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Each program gets a process group of its own, so the handheld can end it at a reboot.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // It starts with no signal blocked, whatever the starting thread blocks (the handheld's
    // threads block the stop signals), so it can be ended.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, copy.c_str(), nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    std::filesystem::remove(copy, ec);  // the running program keeps its image
    if (rc != 0) {
        if (!taken.empty()) std::filesystem::rename(taken, script, ec);  // still waiting
        return Fail(rc == ENOEXEC ? 193 /* bad executable format */ : ERROR_ACCESS_DENIED);
    }

    // Recorded for the handheld, which ends its programs when it restarts and lists them.
    {
        std::ofstream rec(programs / (std::to_string(pid) + ".pid"));
        std::string line = arg1;
        std::replace(line.begin(), line.end(), '\n', ' ');
        rec << pid << "\n" << arg0 << "\n" << line << "\n";
    }

    auto st_ = std::make_shared<ProcessState>();
    HANDLE process = platform::CreateSignal(true, false);
    HANDLE thread = platform::CreateSignal(true, false);
    {
        auto& t = Processes();
        std::lock_guard<std::mutex> g(t.lock);
        t.byHandle[reinterpret_cast<std::uintptr_t>(process)] = st_;
        t.byHandle[reinterpret_cast<std::uintptr_t>(thread)] = st_;
    }
    auto record = programs / (std::to_string(pid) + ".pid");
    st_->pid = pid;
    std::thread([pid, st_, process, thread, record, exitFile, taken, script, transcript, arg0] {
        // Seen ended before it is reaped, so TerminateProcess never signals an id that another
        // process may have taken meanwhile.
        siginfo_t seen{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &seen, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        std::optional<DWORD> terminated;
        {
            std::lock_guard<std::mutex> g(st_->lock);
            st_->ended = true;
            terminated = st_->terminatedWith;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                       : 0xC0000000u | static_cast<DWORD>(WTERMSIG(status));
        if (terminated) code = *terminated;
        // A program that ended through ExitProcess left its whole code; the host status carries
        // its low byte, so a code left by anyone else is not taken.
        if (auto whole = ReadExitFile(exitFile); !terminated && whole && WIFEXITED(status) &&
                                                 (*whole & 0xFFu) == code) {
            code = *whole;
        }
        st_->exitCode = code;
        if (!taken.empty()) ce::SettleScript(taken, script, transcript, arg0);
        std::error_code e;
        std::filesystem::remove(record, e);
        std::filesystem::remove(exitFile, e);
        // The thread handle first: whoever saw the process end finds its thread ended too.
        SetEvent(thread);
        SetEvent(process);
    }).detach();

    if (info) {
        info->hProcess = process;
        info->hThread = thread;
        info->dwProcessId = static_cast<DWORD>(pid);
        info->dwThreadId = static_cast<DWORD>(pid);
    } else {
        CloseHandle(process);
        CloseHandle(thread);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void ExitProcess(DWORD exitCode) {
    if (const char* file = std::getenv("ZELK_EXIT_CODE_FILE"); file && *file) {
        std::ofstream out(file, std::ios::trunc);
        out << exitCode << "\n";
    }
    std::exit(static_cast<int>(exitCode & 0xFFu));
}

DWORD GetModuleFileNameW(void* module, LPWSTR fileName, DWORD size) {
    if (module != nullptr || !fileName || size == 0) return Fail(ERROR_INVALID_PARAMETER);
    const char* path = std::getenv("ZELK_PROGRAM_PATH");
    if (!path || !*path) return Fail(ERROR_FILE_NOT_FOUND);
    const std::u16string wide = platform::Utf8ToWide(path);
    if (wide.size() + 1 > size) {
        // Cut to the buffer with its terminator, as the handheld does.
        std::copy_n(wide.data(), size - 1, fileName);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), fileName);
    fileName[wide.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
    auto& t = Processes();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byHandle.find(reinterpret_cast<std::uintptr_t>(process));
    if (it == t.byHandle.end()) return Fail(ERROR_INVALID_HANDLE);
    *exitCode = it->second->exitCode.load();
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, DWORD exitCode) {
    std::shared_ptr<ProcessState> st;
    {
        auto& t = Processes();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.byHandle.find(reinterpret_cast<std::uintptr_t>(process));
        if (it == t.byHandle.end()) return Fail(ERROR_INVALID_HANDLE);
        st = it->second;
    }
    std::lock_guard<std::mutex> g(st->lock);
    if (st->ended || st->pid <= 0) return Fail(ERROR_ACCESS_DENIED);
    if (!st->terminatedWith) st->terminatedWith = exitCode;
    ::kill(st->pid, SIGKILL);
    return TRUE;
}
