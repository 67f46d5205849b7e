#include "platform/ui/crossproc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/core/clock.h"
#include "platform/core/process_identity.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/core/unix_socket.h"
#include "platform/core/wake_word.h"
#include "platform/core/worker_pool.h"
#include "platform/ui/model.h"

namespace ui {
namespace {

// --- files and processes ----------------------------------------------------------------------

bool EnsurePrivateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

// The directory named by a process's settings (PLATFORM_UI_DIR, XDG_RUNTIME_DIR, its user).
std::string DirNamedBy(const char* uiDir, const char* runtimeDir, uid_t uid) {
    std::string dir;
    if (uiDir && *uiDir) {
        dir = uiDir;
    } else if (runtimeDir && *runtimeDir) {
        dir = std::string(runtimeDir) + "/zelk-ui";
    } else {
        dir = "/tmp/zelk-ui-" + std::to_string(uid);
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string ComputeDir() {
    std::string dir =
        DirNamedBy(std::getenv("PLATFORM_UI_DIR"), std::getenv("XDG_RUNTIME_DIR"), getuid());
    if (!EnsurePrivateDir(dir)) return {};
    for (const char* sub : {"/windows", "/sockets", "/events"})
        if (!EnsurePrivateDir(dir + sub)) return {};
    return dir;
}

// A process is named by its pid and start time (platform/core/process_identity.h).
using platform::ProcessAlive;

unsigned long long MyStartTime() {
    return platform::OwnStartTime();
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string HandleHex(std::uintptr_t h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
    return buf;
}

// --- remote windows ---------------------------------------------------------------------------

struct RemoteWindow {
    long pid = 0;
    unsigned long long start = 0;
    std::uintptr_t handle = 0;  // in its own process
};

struct Remotes {
    std::mutex m;
    std::unordered_map<std::uintptr_t, RemoteWindow> byProxy;
    std::uintptr_t next = 0x40000000;
    std::mutex listenLock;
    std::vector<std::string> listeningIn;  // the directories this process has a socket in
};

Remotes& RM() {
    static Remotes* r = new Remotes;
    return *r;
}

constexpr std::uint32_t kMagic = 0x5A554931;  // "ZUI1"
// A post, a send, or one of the window calls another process may make on a top-level window
// (ShowWindow and EnableWindow: how a full-screen program hides and disables the shell's bar).
// A tap or a hardware key for the program in front is handled by that program itself: it finds the
// window under the stylus, or the window that takes the keys, and answers once it took the input.
enum : std::uint32_t { kPost = 1, kSend = 2, kShow = 3, kEnable = 4, kTap = 5, kKey = 6 };

struct Request {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint64_t handle;
    std::uint32_t msg;
    std::uint32_t limitMs;  // a tap or key: how long the program may take to take it
    std::uint64_t wParam;
    std::int64_t lParam;
};
struct Reply {
    std::uint32_t ok;
    std::uint32_t pad;
    std::int64_t result;
};

bool AllowedAcrossProcesses(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NULL:
        case WM_CLOSE:
        case WM_QUIT:
            return true;
        case WM_SYSCOMMAND:
            return (wParam & 0xFFF0) == SC_CLOSE;
        case WM_COMMAND:
        case WM_SETTINGCHANGE:  // without the name of a setting, which would be a pointer
        case WM_HELP:           // the help key's, without a HELPINFO
            return lParam == 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            return true;  // the hardware keys reach the program in front
        default:
            return msg >= WM_USER && msg <= 0xFFFF;
    }
}

bool ReadFull(int fd, void* p, std::size_t n, int timeoutMs) {
    auto* b = static_cast<char*>(p);
    while (n) {
        pollfd pfd{fd, POLLIN, 0};
        int r = poll(&pfd, 1, timeoutMs);
        if (r <= 0) return false;
        ssize_t got = read(fd, b, n);
        if (got <= 0) return false;
        b += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteFull(int fd, const void* p, std::size_t n) {
    auto* b = static_cast<const char*>(p);
    while (n) {
        ssize_t put = send(fd, b, n, MSG_NOSIGNAL);
        if (put <= 0) return false;
        b += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Taps and keys whose answer is still to be written: a program that ends on its input (a tap on
// its Quit) still tells that it took it before it goes.
std::atomic<int> g_inputAnswersDue{0};
std::atomic<bool> g_exiting{false};

// At exit, the answers still due are let out first (each ends its wait at once on g_exiting), so
// a tap that ended the program is answered as taken. The bound is for a machine so busy that
// their threads do not run for a while; normally they are out within milliseconds.
void WaitForInputAnswers() {
    g_exiting = true;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::StretchedMs(5000));
    while (g_inputAnswersDue.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs a request that may wait (a send, a tap, a key) on a worker of its own: a worker that stays
// for the next, so an input's answer never waits for a thread to start on a busy machine.
void RunAside(std::function<void()> job) {
    static auto* workers = new platform::WorkerPool(64);  // outlives every exit handler
    if (!workers->TryPost(job)) std::thread(std::move(job)).detach();  // all 64 waiting
}

// One connection, read on the listener's thread so that posts from one process keep their order:
// a post is answered and queued before the next connection is taken. A send, a tap or a key may
// wait for the window's thread, so it is finished aside (RunAside).
void Serve(int fd) {
    Request rq{};
    Reply rp{};
    // A request cut short is no request: its zero-filled rest is never acted on.
    const bool whole = ReadFull(fd, &rq, sizeof rq, platform::StretchedMs(2000));
    if (whole && rq.magic == kMagic && (rq.kind == kTap || rq.kind == kKey)) {
        // Taken on a thread of its own: the answer waits until the program took the input.
        static const bool waitsAtExit = [] { return std::atexit(WaitForInputAnswers) == 0; }();
        (void)waitsAtExit;
        ++g_inputAnswersDue;
        RunAside([fd, rq] {
            Reply r{};
            r.ok = 1;
            const int limit = static_cast<int>(std::min<std::uint32_t>(rq.limitMs, 60000));
            r.result = static_cast<std::int64_t>(
                rq.kind == kTap
                    ? detail::TapHere(static_cast<int>(rq.wParam), static_cast<int>(rq.lParam),
                                      limit)
                    : detail::KeyHere(detail::ToHwnd(static_cast<std::uintptr_t>(rq.handle)),
                                      rq.msg != 0, static_cast<WPARAM>(rq.wParam), limit));
            WriteFull(fd, &r, sizeof r);
            close(fd);
            --g_inputAnswersDue;
        });
        return;
    }
    bool valid = whole && rq.magic == kMagic &&
                 (((rq.kind == kPost || rq.kind == kSend) &&
                   AllowedAcrossProcesses(rq.msg, static_cast<WPARAM>(rq.wParam),
                                          static_cast<LPARAM>(rq.lParam)) &&
                   !(rq.kind == kSend && rq.msg == WM_QUIT)) ||
                  rq.kind == kShow || rq.kind == kEnable);
    HWND target = detail::ToHwnd(static_cast<std::uintptr_t>(rq.handle));
    if (valid) {
        std::lock_guard<std::mutex> g(detail::S().m);
        detail::Window* w = detail::Find(target);
        valid = w && !w->parent;
    }
    if (!valid) {
        WriteFull(fd, &rp, sizeof rp);
        close(fd);
        return;
    }
    if (rq.kind == kShow || rq.kind == kEnable) {
        rp.result = rq.kind == kShow ? ShowWindow(target, static_cast<int>(rq.wParam))
                                     : EnableWindow(target, rq.wParam != 0 ? TRUE : FALSE);
        rp.ok = 1;
        WriteFull(fd, &rp, sizeof rp);
        close(fd);
        return;
    }
    if (rq.kind == kPost) {
        // The answer goes first: the message may end this process (a WM_CLOSE), and the poster
        // must still learn that it was delivered.
        rp.ok = 1;
        WriteFull(fd, &rp, sizeof rp);
        close(fd);
        if (rq.msg == WM_QUIT) {
            DWORD tid = GetWindowThreadProcessId(target, nullptr);
            PostThreadMessageW(tid, WM_QUIT, static_cast<WPARAM>(rq.wParam), 0);
        } else {
            PostMessageW(target, rq.msg, static_cast<WPARAM>(rq.wParam),
                         static_cast<LPARAM>(rq.lParam));
        }
        return;
    }
    RunAside([fd, rq, target] {
        Reply r{};
        r.result = SendMessageW(target, rq.msg, static_cast<WPARAM>(rq.wParam),
                                static_cast<LPARAM>(rq.lParam));
        r.ok = 1;
        WriteFull(fd, &r, sizeof r);
        close(fd);
    });
}

std::string SocketPath(long pid) {
    std::string dir = SharedDirectory();
    return dir.empty() ? std::string() : dir + "/sockets/" + std::to_string(pid);
}

void StartListener() {
    std::string dir = SharedDirectory();
    if (dir.empty()) return;
    std::lock_guard<std::mutex> g(RM().listenLock);
    auto& in = RM().listeningIn;
    if (std::find(in.begin(), in.end(), dir) != in.end()) return;
    std::string path = dir + "/sockets/" + std::to_string(getpid());
    unlink(path.c_str());  // a socket left by an earlier process with our pid
    int fd = platform::ListenUnixSocket(path, 16);
    if (fd < 0) return;
    chmod(path.c_str(), 0600);
    in.push_back(dir);
    std::thread([fd] {
        for (;;) {
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            Serve(c);
        }
    }).detach();
    static bool cleanup = [] {
        std::atexit([] {
            // This process's sockets and window files go with it (others would clear them away
            // later anyway, finding the process gone).
            std::vector<std::string> dirs;
            {
                std::lock_guard<std::mutex> lock(RM().listenLock);
                dirs = RM().listeningIn;
            }
            std::string prefix = std::to_string(getpid()) + "-";
            for (const std::string& d : dirs) {
                unlink((d + "/sockets/" + std::to_string(getpid())).c_str());
                if (DIR* w = opendir((d + "/windows").c_str())) {
                    while (dirent* e = readdir(w))
                        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                            unlink((d + "/windows/" + e->d_name).c_str());
                    closedir(w);
                }
                if (auto word = platform::WakeWord::Open(d + "/screen.wake")) word->Bump();
            }
        });
        return true;
    }();
    (void)cleanup;
}

bool Lookup(HWND hwnd, RemoteWindow* out) {
    std::lock_guard<std::mutex> g(RM().m);
    auto it = RM().byProxy.find(detail::FromHwnd(hwnd));
    if (it == RM().byProxy.end()) return false;
    *out = it->second;
    return true;
}

std::string WindowFile(long pid, std::uintptr_t handle) {
    std::string dir = SharedDirectory();
    return dir.empty() ? std::string()
                       : dir + "/windows/" + std::to_string(pid) + "-" + HandleHex(handle);
}

// Connects to a process and exchanges one request; false when it cannot be reached.
bool Exchange(const RemoteWindow& r, std::uint32_t kind, UINT msg, WPARAM wParam, LPARAM lParam,
              Reply* reply, int sendLimitMs = -1, std::uint32_t inputLimitMs = 0) {
    const auto sendDeadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(sendLimitMs < 0 ? 0 : sendLimitMs);
    if (!ProcessAlive(r.pid, r.start)) return false;
    int fd = platform::ConnectUnixSocket(SocketPath(r.pid));
    if (fd < 0) return false;
    Request rq{kMagic,
               kind,
               static_cast<std::uint64_t>(r.handle),
               msg,
               inputLimitMs,
               static_cast<std::uint64_t>(wParam),
               static_cast<std::int64_t>(lParam)};
    bool ok = WriteFull(fd, &rq, sizeof rq);
    if (ok) {
        if (kind != kSend && kind != kTap && kind != kKey) {
            ok = ReadFull(fd, reply, sizeof *reply, platform::StretchedMs(5000));
        } else {
            // A send waits as long as the other side takes, but not for a process that is gone.
            for (;;) {
                if (ReadFull(fd, reply, sizeof *reply, 200)) break;
                if (!ProcessAlive(r.pid, r.start) || platform::ThreadStopRequested() ||
                    (sendLimitMs >= 0 && std::chrono::steady_clock::now() >= sendDeadline)) {
                    ok = false;
                    break;
                }
                pollfd pfd{fd, POLLIN, 0};
                if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR))) {
                    ok = false;
                    break;
                }
            }
        }
    }
    close(fd);
    return ok;
}

struct WindowRecord {
    long pid = 0;
    unsigned long long start = 0;
    std::uintptr_t handle = 0;
    std::u16string className;
    std::u16string title;
    bool visible = true;
};

bool ReadRecord(const std::string& dir, const std::string& name, WindowRecord* rec) {
    std::size_t dash = name.find('-');
    if (dash == std::string::npos || name.find(".tmp") != std::string::npos) return false;
    rec->pid = std::strtol(name.substr(0, dash).c_str(), nullptr, 10);
    rec->handle =
        static_cast<std::uintptr_t>(std::strtoull(name.substr(dash + 1).c_str(), nullptr, 16));
    std::ifstream in(dir + "/windows/" + name);
    std::string head, cls, title, shown;
    if (!std::getline(in, head) || !std::getline(in, cls)) return false;
    std::getline(in, title);
    if (std::getline(in, shown)) rec->visible = shown != "0";
    std::istringstream h(head);
    long pid = 0;
    if (!(h >> pid >> rec->start) || pid != rec->pid) return false;
    rec->className = platform::Utf8ToWide(cls);
    rec->title = platform::Utf8ToWide(title);
    return true;
}

std::string OneLine(const std::u16string& s) {
    std::string u = platform::WideToUtf8(s);
    for (char& c : u)
        if (c == '\n' || c == '\r') c = ' ';
    return u;
}

}  // namespace

std::string SharedDirectory() {
    static std::mutex m;
    static std::string* dir = new std::string;
    static std::string* fromEnv = new std::string("\x01");
    std::lock_guard<std::mutex> g(m);
    const char* e = std::getenv("PLATFORM_UI_DIR");
    std::string key = e ? e : "";
    if (*fromEnv != key || dir->empty()) {
        *dir = ComputeDir();
        *fromEnv = key;
    }
    return *dir;
}

std::shared_ptr<platform::WakeWord> ScreenWakeWord() {
    static std::mutex m;
    static auto* words = new std::unordered_map<std::string, std::shared_ptr<platform::WakeWord>>;
    const std::string dir = SharedDirectory();
    if (dir.empty()) return nullptr;
    std::lock_guard<std::mutex> g(m);
    auto& word = (*words)[dir];
    if (!word) word = platform::WakeWord::Open(dir + "/screen.wake");
    return word;
}

void ScreenChanged() {
    if (auto word = ScreenWakeWord()) word->Bump();
}

namespace {

// Whether the process whose /proc folder is `base` meets in the directory `world` (given by its
// device and inode): the directory its start-up environment names, resolved from its own working
// folder when relative. A process whose environment cannot be read (another user's) is elsewhere.
bool InWorld(const std::string& base, const struct stat& world) {
    std::ifstream env(base + "/environ", std::ios::binary);
    if (!env) return false;
    std::string uiDir, runtimeDir, entry;
    bool read = false;
    while (std::getline(env, entry, '\0')) {
        read = true;
        if (entry.starts_with("PLATFORM_UI_DIR="))
            uiDir = entry.substr(std::strlen("PLATFORM_UI_DIR="));
        else if (entry.starts_with("XDG_RUNTIME_DIR="))
            runtimeDir = entry.substr(std::strlen("XDG_RUNTIME_DIR="));
    }
    struct stat owner {};
    if (!read || stat(base.c_str(), &owner) != 0) return false;
    std::string dir = DirNamedBy(uiDir.c_str(), runtimeDir.c_str(), owner.st_uid);
    if (dir.front() != '/') dir = base + "/cwd/" + dir;
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && st.st_dev == world.st_dev && st.st_ino == world.st_ino;
}

}  // namespace

std::vector<RunningProgram> ListRunningPrograms() {
    std::vector<RunningProgram> out;
    const std::string shared = SharedDirectory();
    struct stat world {};
    if (shared.empty() || stat(shared.c_str(), &world) != 0) return out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        std::string base = "/proc/" + std::string(e->d_name);
        // This process is always in its own world (its settings may have changed since it began).
        if (pid != getpid() && !InWorld(base, world)) continue;
        RunningProgram p;
        p.pid = static_cast<DWORD>(pid);
        std::ifstream cmd(base + "/cmdline", std::ios::binary);
        std::string argv0;
        std::getline(cmd, argv0, '\0');
        if (argv0.empty()) {
            std::ifstream comm(base + "/comm");
            std::getline(comm, argv0);
        }
        std::size_t slash = argv0.find_last_of('/');
        p.name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
        char buf[4096];
        ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
        if (n > 0) p.exePath.assign(buf, static_cast<std::size_t>(n));
        if (!p.name.empty() || !p.exePath.empty()) out.push_back(std::move(p));
    }
    closedir(d);
    return out;
}

unsigned long long ProcessStartTime(long pid) {
    return pid > 0 ? platform::ProcessStartTime(pid) : 0;
}

bool IsProgramRunning(std::string_view name) {
    if (name.empty()) return false;
    std::u16string want = platform::ToUpper(platform::Utf8ToWide(name));
    for (auto& p : ListRunningPrograms()) {
        std::size_t slash = p.exePath.find_last_of('/');
        std::string exeName = slash == std::string::npos ? p.exePath : p.exePath.substr(slash + 1);
        if (platform::ToUpper(platform::Utf8ToWide(p.name)) == want ||
            platform::ToUpper(platform::Utf8ToWide(exeName)) == want)
            return true;
    }
    return false;
}

// --- named events -----------------------------------------------------------------------------

namespace {

std::string EventPath(std::u16string_view name) {
    if (name.empty()) return {};
    std::string utf8 = platform::WideToUtf8(name);
    if (utf8.size() > 100) return {};  // the file name holds the name in hex
    std::string dir = SharedDirectory();
    if (dir.empty()) return {};
    std::string hex;
    char b[3];
    for (unsigned char c : utf8) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return dir + "/events/" + hex;
}

struct EventState {
    bool manual = true;
    bool signalled = false;
    std::vector<std::pair<long, unsigned long long>> holders;
};

// Runs fn on the event file's state under an exclusive lock. `create` makes the file when missing.
// fn returns whether to write the state back. Returns false when the file is not there.
template <typename Fn>
bool WithEvent(const std::string& path, bool create, Fn fn) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return false;
    }
    // A file unlinked by the last closer while we waited for the lock is no longer the event.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
        close(fd);
        return create ? WithEvent(path, create, fn) : false;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    EventState s;
    bool fresh = text.empty();
    bool pruned = false;
    if (!fresh) {
        std::istringstream in(text);
        int manual = 1, sig = 0;
        in >> manual >> sig;
        s.manual = manual != 0;
        s.signalled = sig != 0;
        long pid;
        unsigned long long start;
        while (in >> pid >> start) {
            if (ProcessAlive(pid, start))
                s.holders.emplace_back(pid, start);
            else
                pruned = true;  // a holder that ended without letting go
        }
    }
    bool write = fn(s, fresh) || pruned;
    bool gone = s.holders.empty();
    if (gone) {
        unlink(path.c_str());
    } else if (write) {
        std::ostringstream o;
        o << (s.manual ? 1 : 0) << ' ' << (s.signalled ? 1 : 0) << '\n';
        for (auto& [pid, start] : s.holders) o << pid << ' ' << start << '\n';
        std::string out = o.str();
        if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
            ssize_t put = ::write(fd, out.data(), out.size());
            (void)put;
        }
    }
    close(fd);
    return true;
}

}  // namespace

std::unique_ptr<SharedEvent> SharedEvent::Create(std::u16string_view name, bool manualReset,
                                                 bool initialState, bool* existed) {
    std::string path = EventPath(name);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    bool was = false;
    long me = getpid();
    unsigned long long start = MyStartTime();
    bool ok = WithEvent(path, true, [&](EventState& s, bool) {
        was = !s.holders.empty();
        if (!was) {
            s.manual = manualReset;
            s.signalled = initialState;
        }
        s.holders.emplace_back(me, start);
        return true;
    });
    if (!ok) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (existed) *existed = was;
    SetLastError(was ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return std::unique_ptr<SharedEvent>(new SharedEvent(path));
}

std::unique_ptr<SharedEvent> SharedEvent::Open(std::u16string_view name) {
    std::string path = EventPath(name);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    bool found = false;
    long me = getpid();
    unsigned long long start = MyStartTime();
    WithEvent(path, false, [&](EventState& s, bool) {
        found = !s.holders.empty();
        if (found) s.holders.emplace_back(me, start);
        return found;
    });
    if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return std::unique_ptr<SharedEvent>(new SharedEvent(path));
}

SharedEvent::~SharedEvent() {
    long me = getpid();
    unsigned long long start = MyStartTime();
    WithEvent(path_, false, [&](EventState& s, bool) {
        for (auto it = s.holders.begin(); it != s.holders.end(); ++it)
            if (it->first == me && it->second == start) {
                s.holders.erase(it);
                break;
            }
        return true;
    });
}

bool SharedEvent::Set() {
    return WithEvent(path_, false, [](EventState& s, bool) {
        s.signalled = true;
        return true;
    });
}

bool SharedEvent::Reset() {
    return WithEvent(path_, false, [](EventState& s, bool) {
        s.signalled = false;
        return true;
    });
}

DWORD SharedEvent::Wait(DWORD milliseconds) {
    std::uint64_t start = platform::PlatformMilliseconds();
    for (;;) {
        bool taken = false;
        bool there = WithEvent(path_, false, [&](EventState& s, bool) {
            if (s.signalled) {
                taken = true;
                if (!s.manual) s.signalled = false;
                return true;
            }
            return false;
        });
        if (!there) return WAIT_FAILED;
        if (taken) return WAIT_OBJECT_0;
        if (milliseconds != INFINITE && platform::PlatformMilliseconds() - start >= milliseconds)
            return WAIT_TIMEOUT;
        if (platform::ThreadStopRequested()) return WAIT_FAILED;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SharedEventExists(std::u16string_view name) {
    std::string path = EventPath(name);
    if (path.empty()) return false;
    bool live = false;
    WithEvent(path, false, [&](EventState& s, bool) {
        live = !s.holders.empty();
        return false;
    });
    return live;
}

}  // namespace ui

// --- the hooks of the window layer ------------------------------------------------------------

namespace ui::detail {

void PublishWindow(std::uintptr_t handle) {
    std::u16string className, title;
    bool visible = false, activates = true;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = FindLocked(handle);
        if (!w || w->parent || (w->className.empty() && w->text.empty())) return;
        className = w->className;
        title = w->text;
        visible = w->visible && !w->destroying;
        activates = !(w->exStyle & WS_EX_NOACTIVATE);
    }
    std::string path = WindowFile(getpid(), handle);
    if (path.empty()) return;
    StartListener();
    std::string content = std::to_string(getpid()) + " " + std::to_string(MyStartTime()) + "\n" +
                          OneLine(className) + "\n" + OneLine(title) + "\n" +
                          (visible ? "1" : "0") + "\n";
    WriteFileAtomically(path, content);
    // A program comes to the front when it first shows a window (one that activates); what it
    // shows is painted again then, as a window coming to the front is.
    static std::atomic<bool> shownOnce{false};
    if (visible && activates && !shownOnce.exchange(true)) {
        if (RaiseProgram(getpid(), MyStartTime(), handle)) {
            std::lock_guard<std::mutex> g(S().m);
            MarkTreeDirty(FindLocked(handle));
        }
    }
    ScreenChanged();  // the program in front may be another now
}

void UnpublishWindow(std::uintptr_t handle) {
    std::string path = WindowFile(getpid(), handle);
    if (!path.empty()) unlink(path.c_str());
    ScreenChanged();
}

bool IsRemote(HWND hwnd) {
    RemoteWindow r;
    return Lookup(hwnd, &r);
}

BOOL RemotePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    RemoteWindow r;
    if (!Lookup(hwnd, &r) || !AllowedAcrossProcesses(msg, wParam, lParam)) {
        SetLastError(r.pid ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Reply rp{};
    if (!Exchange(r, kPost, msg, wParam, lParam, &rp) || !rp.ok) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LRESULT RemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    RemoteWindow r;
    if (!Lookup(hwnd, &r) || !AllowedAcrossProcesses(msg, wParam, lParam) || msg == WM_QUIT) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    Reply rp{};
    if (!Exchange(r, kSend, msg, wParam, lParam, &rp) || !rp.ok) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<LRESULT>(rp.result);
}

bool RemoteAlive(HWND hwnd) {
    RemoteWindow r;
    if (!Lookup(hwnd, &r)) return false;
    if (!ProcessAlive(r.pid, r.start)) return false;
    std::string path = WindowFile(r.pid, r.handle);
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

bool RemoteSendWithin(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int limitMs,
                      LRESULT* result) {
    RemoteWindow r;
    Reply rp{};
    if (!Lookup(hwnd, &r) || !AllowedAcrossProcesses(msg, wParam, lParam) || msg == WM_QUIT ||
        !Exchange(r, kSend, msg, wParam, lParam, &rp, limitMs) || !rp.ok)
        return false;
    if (result) *result = static_cast<LRESULT>(rp.result);
    return true;
}

BOOL RemoteShowOrEnable(HWND hwnd, bool show, int value) {
    RemoteWindow r;
    Reply rp{};
    if (!Lookup(hwnd, &r) ||
        !Exchange(r, show ? kShow : kEnable, 0, static_cast<WPARAM>(value), 0, &rp) || !rp.ok) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return rp.result ? TRUE : FALSE;
}

DWORD RemoteProcessId(HWND hwnd) {
    RemoteWindow r;
    return Lookup(hwnd, &r) ? static_cast<DWORD>(r.pid) : 0;
}

HWND ProxyFor(const WindowRecord& w);

// The published record of another process's window.
bool RemoteRecord(HWND hwnd, WindowRecord* rec) {
    RemoteWindow r;
    if (!Lookup(hwnd, &r) || !ProcessAlive(r.pid, r.start)) return false;
    const std::string dir = SharedDirectory();
    if (dir.empty()) return false;
    char name[64];
    std::snprintf(name, sizeof name, "%ld-%s", r.pid, HandleHex(r.handle).c_str());
    return ReadRecord(dir, name, rec) && rec->start == r.start;
}

bool RemoteTitle(HWND hwnd, std::u16string* title) {
    WindowRecord rec;
    if (!RemoteRecord(hwnd, &rec)) return false;
    *title = rec.title;
    return true;
}

bool RemoteVisible(HWND hwnd) {
    WindowRecord rec;
    return RemoteRecord(hwnd, &rec) && rec.visible;
}

HWND RemoteFind(const std::u16string* className, const std::u16string* title) {
    std::string dir = SharedDirectory();
    if (dir.empty()) return nullptr;
    DIR* d = opendir((dir + "/windows").c_str());
    if (!d) return nullptr;
    std::vector<WindowRecord> found;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        WindowRecord rec;
        if (!ReadRecord(dir, e->d_name, &rec)) continue;
        if (rec.pid == getpid()) continue;
        if (!ProcessAlive(rec.pid, rec.start)) {
            unlink((dir + "/windows/" + e->d_name).c_str());  // left by a process that is gone
            continue;
        }
        if (className && !platform::EqualsNoCase(rec.className, *className)) continue;
        if (title && !platform::EqualsNoCase(rec.title, *title)) continue;
        found.push_back(rec);
    }
    closedir(d);
    if (found.empty()) return nullptr;
    // The oldest window wins, so repeated look-ups agree.
    return ProxyFor(*std::min_element(
        found.begin(), found.end(), [](const WindowRecord& a, const WindowRecord& b) {
            return a.pid != b.pid ? a.start < b.start : a.handle < b.handle;
        }));
}

HWND ProxyFor(const WindowRecord& w) {
    if (w.pid == getpid()) return ToHwnd(w.handle);
    std::lock_guard<std::mutex> g(RM().m);
    for (auto& [proxy, r] : RM().byProxy)
        if (r.pid == w.pid && r.start == w.start && r.handle == w.handle) return ToHwnd(proxy);
    std::uintptr_t proxy = RM().next;
    RM().next += 4;
    RM().byProxy[proxy] = RemoteWindow{w.pid, w.start, w.handle};
    return ToHwnd(proxy);
}

// Every live top-level window of the directory, this process's own included.
std::vector<WindowRecord> ReadWindowFiles(const std::string& dir) {
    std::vector<WindowRecord> found;
    DIR* d = opendir((dir + "/windows").c_str());
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        WindowRecord rec;
        if (ReadRecord(dir, e->d_name, &rec)) found.push_back(rec);
    }
    closedir(d);
    return found;
}

struct FrontEntry {
    long pid = 0;
    unsigned long long start = 0;
    std::uintptr_t handle = 0;
};

std::vector<FrontEntry> ReadFrontFile(const std::string& dir);

// What the folder's window files and front order said when its screen word last stood where it
// stands now: every change of either moves the word (ScreenChanged), so while it has not moved
// they are read from here instead of from the files (a tap reads them several times).
struct ScreenCache {
    std::mutex m;
    std::string dir;
    std::uint32_t windowsAt = 0, frontAt = 0;
    bool windowsRead = false, frontRead = false;
    std::vector<WindowRecord> windows;
    std::vector<FrontEntry> front;
};

ScreenCache& Cache() {
    static auto* cache = new ScreenCache;
    return *cache;
}

// `read` the folder's files, or their copy from when the screen word stood where it stands.
template <typename T, typename Read>
std::vector<T> Cached(const std::string& dir, bool ScreenCache::*valid, std::uint32_t ScreenCache::*at,
                      std::vector<T> ScreenCache::*copy, Read read) {
    const auto word = dir == SharedDirectory() ? ScreenWakeWord() : nullptr;
    if (!word) return read(dir);
    const std::uint32_t now = word->Load();  // before reading: a change after it moves the word
    ScreenCache& c = Cache();
    {
        std::lock_guard<std::mutex> g(c.m);
        if (c.dir == dir && c.*valid && c.*at == now) return c.*copy;
    }
    std::vector<T> fresh = read(dir);
    std::lock_guard<std::mutex> g(c.m);
    if (c.dir != dir) {
        c.dir = dir;
        c.windowsRead = c.frontRead = false;
    }
    c.*valid = true;
    c.*at = now;
    c.*copy = fresh;
    return fresh;
}

std::vector<WindowRecord> LiveWindows(const std::string& dir) {
    std::vector<WindowRecord> found = Cached(dir, &ScreenCache::windowsRead,
                                             &ScreenCache::windowsAt, &ScreenCache::windows,
                                             ReadWindowFiles);
    // A program that was killed moves no word: its windows go with it here.
    std::erase_if(found, [](const WindowRecord& w) { return !ProcessAlive(w.pid, w.start); });
    return found;
}

std::string KeyHolderFile() {
    std::string dir = SharedDirectory();
    return dir.empty() ? std::string() : dir + "/key-holder";
}

// The window that took the keys (TakeKeys), while it and its process live.
std::optional<WindowRecord> KeyHolder(const std::vector<WindowRecord>& live) {
    std::string path = KeyHolderFile();
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    long pid = 0;
    unsigned long long start = 0, handle = 0;
    if (!(in >> pid >> start >> handle)) return std::nullopt;
    for (const auto& w : live)
        if (w.pid == pid && w.start == start && w.handle == handle) return w;
    return std::nullopt;
}

bool IsShellBar(const WindowRecord& w) {
    return platform::EqualsNoCase(w.className, u"menu_worker");
}

// The newest window of the newest program (the program started last, within it the window made
// last). The shell's task bar ("menu_worker") counts only when there is nothing else.
std::optional<WindowRecord> Newest(std::vector<WindowRecord> live) {
    if (std::any_of(live.begin(), live.end(), [](const WindowRecord& w) { return !IsShellBar(w); }))
        std::erase_if(live, IsShellBar);
    if (live.empty()) return std::nullopt;
    return *std::max_element(live.begin(), live.end(),
                             [](const WindowRecord& a, const WindowRecord& b) {
                                 if (a.start != b.start) return a.start < b.start;
                                 if (a.pid != b.pid) return a.pid < b.pid;
                                 return a.handle < b.handle;
                             });
}

// The programs in the order they came to the front, the last in front: "<pid> <start> <window>"
// lines in "front" of the directory, changed under the lock of "front.lock".
std::vector<FrontEntry> ReadFrontFile(const std::string& dir) {
    std::vector<FrontEntry> order;
    std::ifstream in(dir + "/front");
    FrontEntry e;
    unsigned long long handle = 0;
    while (in >> e.pid >> e.start >> handle) {
        e.handle = static_cast<std::uintptr_t>(handle);
        order.push_back(e);
    }
    return order;
}

std::vector<FrontEntry> ReadFrontOrder(const std::string& dir) {
    return Cached(dir, &ScreenCache::frontRead, &ScreenCache::frontAt, &ScreenCache::front,
                  ReadFrontFile);
}

// The window in front among the live ones: the newest shown window of the program that came to
// the front last and still shows one (the window it came with, while shown); with no such program,
// the newest shown window of any.
std::optional<WindowRecord> FrontRecord(const std::string& dir,
                                        const std::vector<WindowRecord>& live) {
    const auto order = ReadFrontOrder(dir);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const WindowRecord* best = nullptr;
        for (const auto& w : live) {
            if (w.pid != it->pid || w.start != it->start || !w.visible || IsShellBar(w)) continue;
            if (w.handle == it->handle) {
                best = &w;
                break;
            }
            if (!best || w.handle > best->handle) best = &w;
        }
        if (best) return *best;
    }
    std::vector<WindowRecord> shown;
    for (const auto& w : live)
        if (w.visible) shown.push_back(w);
    return Newest(std::move(shown));
}

// This process's input handlers (the screen frontend hands in the tap's).
struct InputHooks {
    std::mutex m;
    TapHandler tap;
    std::function<HWND()> keyTarget;
};

InputHooks& Hooks() {
    static auto* h = new InputHooks;
    return *h;
}

void InputProgress::Took() {
    std::lock_guard<std::mutex> g(m);
    took = true;
    cv.notify_all();
}

void InputProgress::Done() {
    std::lock_guard<std::mutex> g(m);
    took = done = true;
    cv.notify_all();
}

void InputProgress::Handled() {
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_all();
}

InputOutcome AwaitInput(InputProgress& p, int limitMs) {
    std::unique_lock<std::mutex> g(p.m);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    // A process that ends meanwhile never takes it: its exit waits for this answer.
    while (!p.took && !g_exiting.load() && std::chrono::steady_clock::now() < until)
        p.cv.wait_for(g, std::chrono::milliseconds(10));
    if (!p.took) return InputOutcome::NotTaken;
    // Handled, or the process ends on it (a tap on its Quit): either way it was taken.
    while (!p.done && !g_exiting.load() && std::chrono::steady_clock::now() < until)
        p.cv.wait_for(g, std::chrono::milliseconds(10));
    return p.done || g_exiting.load() ? InputOutcome::Taken : InputOutcome::Stuck;
}

bool RaiseProgram(long pid, unsigned long long start, std::uintptr_t handle) {
    std::string dir = SharedDirectory();
    if (dir.empty()) return false;
    int lock = open((dir + "/front.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return false;
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    auto order = ReadFrontFile(dir);  // under the lock: as the last raise left it
    if (!order.empty() && order.back().pid == pid && order.back().start == start &&
        order.back().handle == handle) {
        close(lock);  // in front already (a program that raises itself on every tick)
        return false;
    }
    std::erase_if(order, [&](const FrontEntry& e) {
        return (e.pid == pid && e.start == start) || !ProcessAlive(e.pid, e.start);
    });
    order.push_back(FrontEntry{pid, start, handle});
    std::string text;
    for (const auto& e : order)
        text += std::to_string(e.pid) + " " + std::to_string(e.start) + " " +
                std::to_string(static_cast<unsigned long long>(e.handle)) + "\n";
    WriteFileAtomically(dir + "/front", text);
    close(lock);
    ScreenChanged();
    return true;
}

InputOutcome TapHere(int x, int y, int limitMs) {
    TapHandler tap;
    {
        std::lock_guard<std::mutex> g(Hooks().m);
        tap = Hooks().tap;
    }
    return tap ? tap(x, y, limitMs) : InputOutcome::Nothing;
}

InputOutcome KeyHere(HWND window, bool exact, WPARAM vk, int limitMs) {
    HWND target = window;
    if (!exact) {
        std::function<HWND()> front;
        {
            std::lock_guard<std::mutex> g(Hooks().m);
            front = Hooks().keyTarget;
        }
        if (HWND f = front ? front() : nullptr) target = f;
    }
    // The key goes to the focus of a dialog, through the program's own message loop: its message
    // filter and the dialog manager see it before the window does.
    HWND to = nullptr;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(target);
        if (!w || w->destroying || w->parent) return InputOutcome::Nothing;
        Window* focus = FindLocked(w->focus);
        to = ToHwnd(w->isDialog && focus && !focus->destroying ? focus->handle : w->handle);
    }
    auto progress = std::make_shared<InputProgress>();
    if (!PostInput(to, WM_KEYDOWN, vk, 0x00000001, [progress] { progress->Took(); }))
        return InputOutcome::Nothing;
    // The window may be gone on its key down already (a program that closes on the key): then
    // the key up finds no one, and the key was handled.
    if (!PostMessageW(to, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u)) ||
        !PostTask(to, [progress] { progress->Done(); }))
        progress->Handled();
    return AwaitInput(*progress, limitMs);
}

// The window of this process that took the keys, if one did.
std::optional<WindowRecord> OwnKeyHolder() {
    const std::string dir = SharedDirectory();
    if (dir.empty()) return std::nullopt;
    auto holder = KeyHolder(LiveWindows(dir));
    if (!holder || holder->pid != getpid() || holder->start != MyStartTime()) return std::nullopt;
    return holder;
}

bool HoldsKeys() {
    return OwnKeyHolder().has_value();
}

InputOutcome KeyToThisProcess(WPARAM vk, int limitMs) {
    if (const auto holder = OwnKeyHolder())
        return KeyHere(ToHwnd(holder->handle), true, vk, limitMs);
    return KeyHere(nullptr, false, vk, limitMs);
}

// Hands a tap or key to the process of `w` and waits for its answer.
InputOutcome SendInput(const WindowRecord& w, std::uint32_t kind, bool exact, WPARAM wParam,
                       LPARAM lParam, int limitMs, DWORD* pid) {
    if (pid) *pid = static_cast<DWORD>(w.pid);
    if (w.pid == getpid() && w.start == MyStartTime())
        return kind == kTap ? TapHere(static_cast<int>(wParam), static_cast<int>(lParam), limitMs)
                            : KeyHere(ToHwnd(w.handle), exact, wParam, limitMs);
    Reply rp{};
    // The program's answer comes within its limit; a second more covers the way there and back.
    if (!Exchange(RemoteWindow{w.pid, w.start, w.handle}, kind, exact ? 1 : 0, wParam, lParam, &rp,
                  limitMs + 1000, static_cast<std::uint32_t>(limitMs)) ||
        !rp.ok)
        return ProcessAlive(w.pid, w.start) ? InputOutcome::NotTaken : InputOutcome::Gone;
    switch (rp.result) {
        case static_cast<std::int64_t>(InputOutcome::Taken):
            return InputOutcome::Taken;
        case static_cast<std::int64_t>(InputOutcome::NotTaken):
            return InputOutcome::NotTaken;
        case static_cast<std::int64_t>(InputOutcome::Stuck):
            return InputOutcome::Stuck;
        default:
            return InputOutcome::Nothing;
    }
}

}  // namespace ui::detail

namespace ui {

HWND KeyWindow() {
    std::string dir = SharedDirectory();
    if (dir.empty()) return nullptr;
    auto live = detail::LiveWindows(dir);
    auto w = detail::KeyHolder(live);
    if (!w) w = detail::FrontRecord(dir, live);
    return w ? detail::ProxyFor(*w) : nullptr;
}

DWORD FrontProcess() {
    std::string dir = SharedDirectory();
    if (dir.empty()) return 0;
    auto w = detail::FrontRecord(dir, detail::LiveWindows(dir));
    return w ? static_cast<DWORD>(w->pid) : 0;
}

InputOutcome TapFront(int x, int y, int limitMs, DWORD* pid) {
    if (pid) *pid = 0;
    std::string dir = SharedDirectory();
    if (dir.empty()) return InputOutcome::NoProgram;
    auto w = detail::FrontRecord(dir, detail::LiveWindows(dir));
    if (!w) return InputOutcome::NoProgram;
    return detail::SendInput(*w, kTap, false, static_cast<WPARAM>(x), static_cast<LPARAM>(y),
                             limitMs, pid);
}

InputOutcome KeyFront(WPARAM vk, int limitMs, DWORD* pid) {
    if (pid) *pid = 0;
    std::string dir = SharedDirectory();
    if (dir.empty()) return InputOutcome::NoProgram;
    auto live = detail::LiveWindows(dir);
    // A window that took the keys (a GAPI program) has them whoever is in front.
    if (auto holder = detail::KeyHolder(live))
        return detail::SendInput(*holder, kKey, true, vk, 0, limitMs, pid);
    auto w = detail::FrontRecord(dir, live);
    if (!w) return InputOutcome::NoProgram;
    return detail::SendInput(*w, kKey, false, vk, 0, limitMs, pid);
}

void SetTapHandler(TapHandler handler, std::function<HWND()> keyTarget) {
    std::lock_guard<std::mutex> g(detail::Hooks().m);
    detail::Hooks().tap = std::move(handler);
    detail::Hooks().keyTarget = std::move(keyTarget);
}

bool SendWithin(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int limitMs, LRESULT* result) {
    if (detail::IsRemote(hwnd))
        return detail::RemoteSendWithin(hwnd, msg, wParam, lParam, limitMs, result);
    if (!IsWindow(hwnd)) return false;
    const LRESULT r = SendMessageW(hwnd, msg, wParam, lParam);
    if (result) *result = r;
    return true;
}

bool TakeKeys(HWND hwnd) {
    std::string path = detail::KeyHolderFile();
    if (path.empty() || !IsWindow(hwnd) || detail::IsRemote(hwnd)) return false;
    return WriteFileAtomically(path, std::to_string(getpid()) + " " +
                                         std::to_string(MyStartTime()) + " " +
                                         std::to_string(detail::FromHwnd(hwnd)) + "\n");
}

void ReleaseKeys() {
    std::string path = detail::KeyHolderFile();
    if (path.empty()) return;
    std::ifstream in(path);
    long pid = 0;
    if (in >> pid && pid == getpid()) unlink(path.c_str());
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> found;
    const std::string dir = SharedDirectory();
    if (dir.empty()) return found;
    auto live = detail::LiveWindows(dir);
    std::sort(live.begin(), live.end(), [](const WindowRecord& a, const WindowRecord& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.pid != b.pid) return a.pid < b.pid;
        return a.handle < b.handle;
    });
    for (const WindowRecord& w : live) found.push_back(detail::ProxyFor(w));
    return found;
}

bool WindowIdentity(HWND hwnd, WindowId* id) {
    RemoteWindow r;
    if (Lookup(hwnd, &r)) {
        if (!ProcessAlive(r.pid, r.start)) return false;
        *id = WindowId{r.pid, r.start, r.handle};
        return true;
    }
    if (!IsWindow(hwnd) || GetParent(hwnd)) return false;
    *id = WindowId{static_cast<long>(getpid()), MyStartTime(), detail::FromHwnd(hwnd)};
    return true;
}

HWND WindowFromIdentity(const WindowId& id) {
    if (!ProcessAlive(id.pid, id.start)) return nullptr;
    WindowRecord w;
    w.pid = id.pid;
    w.start = id.start;
    w.handle = id.handle;
    HWND hwnd = detail::ProxyFor(w);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

int PostToEveryTopLevelWindow(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!AllowedAcrossProcesses(msg, wParam, lParam)) return 0;
    const std::string dir = SharedDirectory();
    if (dir.empty()) return 0;
    int reached = 0;
    for (const WindowRecord& w : detail::LiveWindows(dir)) {
        Reply rp{};
        const bool posted =
            w.pid == getpid() ? PostMessageW(detail::ToHwnd(w.handle), msg, wParam, lParam) != FALSE
                              : Exchange(RemoteWindow{w.pid, w.start, w.handle}, kPost, msg, wParam,
                                         lParam, &rp) &&
                                    rp.ok;
        if (posted) ++reached;
    }
    return reached;
}

}  // namespace ui

// --- the program in front ---------------------------------------------------------------------

BOOL SetForegroundWindow(HWND hwnd) {
    // The form with the low bit set (the window's last active popup) names the same window.
    hwnd = ui::detail::ToHwnd(ui::detail::FromHwnd(hwnd) & ~std::uintptr_t{1});
    if (!IsWindow(hwnd)) return FALSE;
    ui::RemoteWindow r;
    if (ui::Lookup(hwnd, &r)) {
        ui::detail::RaiseProgram(r.pid, r.start, r.handle);
        return TRUE;
    }
    std::uintptr_t top = 0;
    {
        std::lock_guard<std::mutex> g(ui::detail::S().m);
        ui::detail::Window* w = ui::detail::TopLevelOf(ui::detail::Find(hwnd));
        if (w) top = w->handle;
    }
    if (!top) return FALSE;
    if (!ui::detail::RaiseProgram(getpid(), ui::MyStartTime(), top)) return TRUE;
    // Brought to the front, the window is painted again (what it skipped meanwhile shows).
    std::lock_guard<std::mutex> g(ui::detail::S().m);
    ui::detail::MarkTreeDirty(ui::detail::FindLocked(top));
    return TRUE;
}

HWND GetForegroundWindow() {
    std::string dir = ui::SharedDirectory();
    if (dir.empty()) return nullptr;
    auto w = ui::detail::FrontRecord(dir, ui::detail::LiveWindows(dir));
    return w ? ui::detail::ProxyFor(*w) : nullptr;
}

using namespace ui;
using namespace ui::detail;

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
    std::optional<std::u16string> cls, ttl;
    if (className && *className) cls = std::u16string(className);
    if (title) ttl = std::u16string(title);
    {
        std::lock_guard<std::mutex> g(S().m);
        std::uintptr_t best = 0;
        for (auto& [h, w] : S().windows) {
            if (w->parent || w->destroying) continue;
            if (cls && !platform::EqualsNoCase(w->className, *cls)) continue;
            if (ttl && !platform::EqualsNoCase(w->text, *ttl)) continue;
            if (!best || h < best) best = h;
        }
        if (best) return ToHwnd(best);
    }
    if (!cls && !ttl) return nullptr;
    return RemoteFind(cls ? &*cls : nullptr, ttl ? &*ttl : nullptr);
}

HWND FindWindowA(LPCSTR className, LPCSTR title) {
    std::u16string c = className ? platform::AnsiToWide(className) : u"";
    std::u16string t = title ? platform::AnsiToWide(title) : u"";
    return FindWindowW(className ? c.c_str() : nullptr, title ? t.c_str() : nullptr);
}
