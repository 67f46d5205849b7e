#include "emulator/handheld.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "emulator/bluetooth/bt_control.h"
#include "emulator/bluetooth/bt_install.h"
#include "emulator/bootloader/boot.h"
#include "emulator/control_syntax.h"
#include "emulator/factory_files.h"
#include "emulator/hardware.h"
#include "emulator/os_objects.h"
#include "emulator/peripherals.h"
#include "emulator/registry_command.h"
#include "emulator/screenshot.h"
#include "emulator/session.h"
#include "emulator/wlan_module.h"
#include "platform/ce/ce.h"
#include "platform/ce/media_player.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/unix_socket.h"
#include "platform/core/worker_pool.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/graphics.h"
#include "platform/ui/ui.h"

extern char** environ;

namespace emulator {
namespace {

constexpr std::size_t kMaxControlClients = 16;

int Listen(const std::filesystem::path& path, std::string* error) {
    const std::string p = path.string();
    sockaddr_un addr;
    if (!platform::UnixSocketAddress(p, &addr)) {
        *error = "socket path too long (a state folder with a shorter path is needed): " + p;
        return -1;
    }
    ::unlink(p.c_str());  // a stale socket of an earlier run (the state lock says none runs now)
    int fd = platform::ListenUnixSocket(p, 64);
    if (fd < 0) *error = "cannot listen on " + p + ": " + std::strerror(errno);
    return fd;
}

// Waits until `fd` or the wake pipe is readable; true for `fd`.
bool WaitReadable(int fd, int wake) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (p[1].revents) return false;
        return (p[0].revents & POLLIN) != 0;
    }
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

bool ParseCount(const std::string& s, int* out) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end || v < 0 || v > 1000000) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

LinkFaults::LinkFaults() : invokeGate_(SharedWord::Create()) {}

void LinkFaults::UpdateGateLocked() {
    if (!invokeGate_.Valid()) return;
    using platform::rapi::wire::Call;
    auto fail = failNext_.find(Call::Invoke);
    const bool waiting =
        (fail != failNext_.end() && fail->second > 0) || unplugAfter_.contains(Call::Invoke);
    invokeGate_.Store(waiting ? 1 : 0);
}

void LinkFaults::FailNext(platform::rapi::wire::Call call, int count) {
    std::lock_guard<std::mutex> g(lock_);
    failNext_[call] = count;
    UpdateGateLocked();
}

bool LinkFaults::TakeFailure(platform::rapi::wire::Call call) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = failNext_.find(call);
    if (it == failNext_.end() || it->second <= 0) return false;
    --it->second;
    UpdateGateLocked();
    return true;
}

void LinkFaults::ShortWrites(int count) {
    std::lock_guard<std::mutex> g(lock_);
    shortWrites_ = count;
}

bool LinkFaults::TakeShortWrite() {
    std::lock_guard<std::mutex> g(lock_);
    if (shortWrites_ <= 0) return false;
    --shortWrites_;
    return true;
}

void LinkFaults::UnplugAfter(platform::rapi::wire::Call call, int count) {
    std::lock_guard<std::mutex> g(lock_);
    unplugAfter_[call] = count;
    UpdateGateLocked();
}

bool LinkFaults::TakeUnplug(platform::rapi::wire::Call call) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = unplugAfter_.find(call);
    if (it == unplugAfter_.end()) return false;
    if (it->second > 0) {
        --it->second;
        return false;
    }
    unplugAfter_.erase(it);
    UpdateGateLocked();
    return true;
}

void Handheld::SetPlugged(bool plugged) {
    plugged_ = plugged;
    // The cradle's cable sense: GPIO 10 of GPLR0 is low while the cable is in.
    SetGpioLevel(state_, kCableGpio, !plugged);
}

void Handheld::PullCradle() {
    SetPlugged(false);
    std::lock_guard<std::mutex> g(sessionsLock_);
    for (auto& s : sessions_) s->Shutdown();
}

Handheld::Handheld(std::filesystem::path stateDir, std::filesystem::path program)
    : state_(std::filesystem::absolute(stateDir)), program_(std::move(program)) {}

Handheld::~Handheld() {
    Stop();
}

bool Handheld::StartOs(std::string* error) {
    OsInfo os;
    if (!state_.BootOs(&os, error)) return false;
    std::fprintf(stderr, "handheld: OS started (boot %u), ROM \"%s\" version \"%s\"%s\n",
                 os.bootCount, platform::WideToUtf8(os.romName).c_str(),
                 platform::WideToUtf8(os.romVersion).c_str(),
                 os.romValid ? "" : " (no ROM identity in the flash)");
    UpdateCardDetect(state_);
    SetPlugged(plugged_);
    // Wlanswitch's starts are counted from this OS start on.
    WlanModule(state_.Dir()).Update([](WlanSettings& w) { w.switched = 0; }, nullptr);
    InstallWlanSwitch();
    bt::InstallSdk(state_, program_.parent_path());
    // The ROM's drivers in "\Windows\"; its stand-in Power only while the build brings none.
    InstallFactoryFiles(state_, std::filesystem::exists(program_.parent_path() / "Power"));
    // Booted once the home screen is up: a program started from then on comes in front of it.
    StartShell();
    booted_ = true;
    power_.Start();
    return true;
}

void Handheld::InstallWlanSwitch() {
    // The programs and modules of the ROM's "\Windows", kept beside this program by the build:
    // the radio tool stand-in, the OS's own modules, the power settings applet, and the stand-in
    // that records the starts of the help viewer, the Control Panel and the brightness settings,
    // the process snapshot's library, and the OS layer that the programs Setup copies import.
    static const std::pair<const char*, const char*> kRomPrograms[] = {
        {"wlanswitch", "Wlanswitch.exe"},      {"libnote_prj.so", "Note_prj.dll"},
        {"libwaags46.so", "WAAGS46.DLL"},      {"Power", "Power.exe"},
        {"launch_recorder", "peghelp.exe"},    {"launch_recorder", "ctlpnl.exe"},
        {"launch_recorder", "brightness.exe"}, {"toolhelp.dll", "toolhelp.dll"},
        {"zelkos.dll", "zelkos.dll"}};
    for (const auto& [built, name] : kRomPrograms) {
        const auto tool = program_.parent_path() / built;
        const auto target = state_.FsRoot() / "Windows" / name;
        std::error_code ec;
        if (std::filesystem::exists(tool, ec))
            std::filesystem::copy_file(tool, target, std::filesystem::copy_options::update_existing,
                                       ec);
    }
}

pid_t Handheld::SpawnShellProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The handheld's threads keep the stop signals blocked; the shell takes them as usual.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "handheld: %s did not start\n", argv[0]);
        pid = -1;
    }
    posix_spawnattr_destroy(&attr);
    return pid;
}

void Handheld::StartShell() {
    // A restart asked for meanwhile waits until both have started, then ends both.
    std::lock_guard<std::mutex> g(shellLock_);
    StopShellLocked();
    // Both in process groups of their own, in the handheld's UI folder (this process's
    // environment): first the shell stand-in (this program in its "shell" role: the task bar and
    // the card's autorun), which is there before anything else runs, then the home screen, the
    // program "zelkshell" beside this one.
    // Each is waited for (10 s of real time at most) until its window is there.
    auto waitForWindow = [](pid_t pid, const char16_t* cls, const char16_t* title) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && !FindWindowW(cls, title) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    shellPid_ = SpawnShellProcess({program_.string(), "shell"});
    waitForWindow(shellPid_, u"menu_worker", nullptr);
    homePid_ = SpawnShellProcess({(program_.parent_path() / "zelkshell").string()});
    // The home screen is shown before the OS counts as started, so that it never comes in front
    // of a program started right after it (on a busy machine it would, shown later).
    waitForWindow(homePid_, nullptr, u"Home");
}

void Handheld::StopShell() {
    std::lock_guard<std::mutex> g(shellLock_);
    StopShellLocked();
}

void Handheld::StopShellLocked() {
    for (pid_t* pid : {&homePid_, &shellPid_}) {
        if (*pid <= 0) continue;
        ::kill(-*pid, SIGTERM);
        // It ends at once; should it not within 2 s (real time), it is killed.
        for (int i = 0; i < 200 && ::waitpid(*pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(*pid, nullptr, WNOHANG) == 0) {
            ::kill(-*pid, SIGKILL);
            ::waitpid(*pid, nullptr, 0);
        }
        *pid = -1;
    }
}

bool Handheld::Start(std::string* error) {
    // One handheld per state folder: the lock is taken before anything in the folder is touched,
    // so a start refused for a running handheld leaves that one as it is.
    std::error_code ec;
    if (std::filesystem::exists(state_.Dir(), ec) && !std::filesystem::is_directory(state_.Dir(), ec)) {
        *error = "the state folder " + state_.Dir().string() + " is not a folder";
        return false;
    }
    if (!std::filesystem::create_directories(state_.RunDir(), ec) && ec) {
        *error = "cannot make the state folder " + state_.RunDir().string() + ": " + ec.message();
        return false;
    }
    auto lockPath = state_.RunDir() / "handheld.lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        *error = "cannot open " + lockPath.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        *error = "the state folder " + state_.Dir().string() + " is in use by another handheld";
        return false;
    }
    lockFd_ = lock;
    if (!state_.Ensure(error)) return false;
    // What an earlier run left behind.
    std::filesystem::remove_all(state_.RunDir() / "modules", ec);
    EndPrograms();

    std::filesystem::remove(state_.CardFile(), ec);  // the slot is empty at power-on
    ce::SetStateDir(state_.Dir());
    ::setenv("ZELK_DEVICE_STATE", state_.Dir().c_str(), 1);
    // The handheld, its shell and its programs meet in the handheld's own UI folder.
    std::filesystem::create_directories(state_.UiDir(), ec);
    std::filesystem::permissions(state_.UiDir(), std::filesystem::perms::owner_all, ec);
    ::setenv("PLATFORM_UI_DIR", state_.UiDir().c_str(), 1);
    if (!platform::registry::UseHive(state_.RegistryFile().string())) {
        *error = "cannot open the registry hive " + state_.RegistryFile().string();
        return false;
    }
    // The boot loader's port of a run that ended without taking it away (a killed handheld) is
    // no port: it goes before anyone takes it for this handheld's.
    platform::serial::ClearStalePort(BootLoaderConfig{}.portName);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        *error = "cannot create a pipe";
        return false;
    }
    rapiFd_ = Listen(state_.RapiSocket(), error);
    if (rapiFd_ < 0) return false;
    controlFd_ = Listen(state_.ControlSocket(), error);
    if (controlFd_ < 0) return false;

    // Power-on runs what every restart runs: the boot loader's stage first. In its download mode
    // the boot loader waits (for a download, a reset or the stop) on the reboot thread while the
    // control socket serves; otherwise the stage is done at once and the OS starts here.
    std::array<std::uint8_t, 4> block{};
    const bool downloadMode =
        ReadBootModeBlock(state_, &block) && DecideBoot(block) == BootAction::Download;
    if (!downloadMode) {
        RunBootStage(state_, leaveBootLoader_);  // a clean cold boot, or nothing to do
        if (!StartOs(error)) return false;
    }
    if (downloadMode) {
        // Before the control socket serves: a reset that comes finds the boot loader's stage.
        std::fprintf(stderr, "handheld: powered on in the boot loader's download mode\n");
        rebooting_ = true;
        {
            // The stage is on from now: a reset served before its thread runs still ends it.
            std::lock_guard<std::mutex> g(bootLock_);
            leaveBootLoader_ = false;
            inBootStage_ = true;
            powerOnStage_ = true;
        }
        rebootThread_ = std::thread([this] { Boot(); });
    }
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    controlThread_ = std::thread([this] { ControlLoop(); });
    return true;
}

void Handheld::Stop() {
    if (stopped_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> g(stopLock_);
        stopRequested_ = true;
    }
    {
        std::lock_guard<std::mutex> g(bootLock_);
        leaveBootLoader_ = true;
    }
    if (wakePipe_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] auto n = ::write(wakePipe_[1], &c, 1);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    if (controlThread_.joinable()) controlThread_.join();
    if (rebootThread_.joinable()) rebootThread_.join();
    power_.Stop();
    CloseLinks();
    StopShell();
    if (lockFd_ >= 0) EndPrograms();  // the handheld's programs end with it
    for (int* fd : {&rapiFd_, &controlFd_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // The sockets are this handheld's only while it holds the folder's lock.
    if (lockFd_ >= 0) {
        ::unlink(state_.RapiSocket().c_str());
        ::unlink(state_.ControlSocket().c_str());
        ::close(lockFd_);
    }
    lockFd_ = -1;
    std::lock_guard<std::mutex> g(stopLock_);
    stopSignal_.notify_all();
}

void Handheld::WaitUntilStopped() {
    std::unique_lock<std::mutex> g(stopLock_);
    stopSignal_.wait(g, [this] { return stopRequested_.load(); });
}

void Handheld::AcceptLoop() {
    while (WaitReadable(rapiFd_, wakePipe_[0])) {
        int fd = ::accept4(rapiFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!Accepting()) {
            ::close(fd);  // no handheld in the cradle (or it is restarting)
            continue;
        }
        std::lock_guard<std::mutex> g(sessionsLock_);
        // Forget links that have ended.
        std::erase_if(sessions_, [](const std::shared_ptr<Session>& s) {
            if (!s->Finished()) return false;
            s->Join();
            return true;
        });
        if (sessions_.size() >= kMaxLinks) {
            // All taken: a link that has not greeted yet gives its place up, the oldest first;
            // else the greeted link silent the longest, once past the idle limit. So peers that
            // connect and stay silent, greeted or not, cannot keep the desktop out.
            auto idle = std::find_if(
                sessions_.begin(), sessions_.end(),
                [](const std::shared_ptr<Session>& s) { return s->DropIfNotGreeted(); });
            if (idle == sessions_.end()) idle = LongestIdleLink();
            if (idle == sessions_.end()) {
                ::close(fd);  // as many desktops as the handheld serves at once
                continue;
            }
            (*idle)->Shutdown();
            (*idle)->Join();  // its thread ends at once: its socket was shut
            sessions_.erase(idle);
        }
        auto session = std::make_shared<Session>(*this, fd);
        sessions_.push_back(session);
        session->Start();
    }
}

std::vector<std::shared_ptr<Session>>::iterator Handheld::LongestIdleLink() {
    Profile p;
    const std::uint64_t limit =
        state_.LoadProfile(&p, nullptr) ? p.linkIdleLimit : Profile{}.linkIdleLimit;
    const std::uint64_t now = platform::PlatformMilliseconds();
    auto longest = sessions_.end();
    std::uint64_t longestMs = 0;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        auto idle = (*it)->IdleMs(now);
        if (idle && *idle >= limit && (longest == sessions_.end() || *idle > longestMs)) {
            longest = it;
            longestMs = *idle;
        }
    }
    return longest;
}

std::size_t Handheld::IdleLinks() {
    Profile p;
    const std::uint64_t limit =
        state_.LoadProfile(&p, nullptr) ? p.linkIdleLimit : Profile{}.linkIdleLimit;
    const std::uint64_t now = platform::PlatformMilliseconds();
    std::lock_guard<std::mutex> g(sessionsLock_);
    return static_cast<std::size_t>(
        std::count_if(sessions_.begin(), sessions_.end(), [&](const std::shared_ptr<Session>& s) {
            auto idle = s->IdleMs(now);
            return idle && *idle >= limit;
        }));
}

void Handheld::CloseLinks() {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard<std::mutex> g(sessionsLock_);
        all.swap(sessions_);
    }
    for (auto& s : all) s->Shutdown();
    for (auto& s : all) s->Join();
}

void Handheld::ControlLoop() {
    // Each client is served by a worker of its own, so one that is slow to send its line keeps
    // nobody waiting; the commands themselves still run one at a time. The workers stay for the
    // next clients: a command's answer never waits for a thread to start.
    platform::WorkerPool workers(kMaxControlClients);
    while (WaitReadable(controlFd_, wakePipe_[0])) {
        int fd = ::accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!workers.TryPost([this, fd] {
                ServeControl(fd);
                ::close(fd);
            }))
            ::close(fd);  // as many clients as are served at once
    }
    // The handheld stops (the pool goes with this loop): clients still sending their line give up
    // (the wake pipe tells them), one whose command runs gets its answer.
}

void Handheld::ServeControl(int fd) {
    std::string line;
    char buf[256];
    // A command arrives at once: a client that sends nothing for 2 s, or has not sent its whole
    // line after 5 s, is dropped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.find('\n') == std::string::npos && line.size() < 4096) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (left <= 0 || ::poll(p, 2, static_cast<int>(std::min<long long>(left, 2000))) <= 0 ||
            p[1].revents)
            return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    auto nl = line.find('\n');
    if (nl != std::string::npos) line.resize(nl);
    std::string answer = Command(line) + "\n";
    [[maybe_unused]] auto n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

std::string Handheld::Status() {
    std::size_t links = 0;
    {
        std::lock_guard<std::mutex> g(sessionsLock_);
        for (auto& s : sessions_)
            if (!s->Finished()) ++links;
    }
    OsInfo os;
    state_.LoadOsInfo(&os);
    std::ostringstream s;
    s << "ok plugged=" << (plugged_ ? 1 : 0) << " booted=" << (booted_ ? 1 : 0)
      << " links=" << links << " idle_links=" << IdleLinks() << " boots=" << os.bootCount
      << " rom_name=" << platform::WideToUtf8(os.romName)
      << " rom_version=" << platform::WideToUtf8(os.romVersion);
    std::lock_guard<std::mutex> g(inputLock_);
    s << " taps=" << taps_ << " last_tap=" << (lastTap_.empty() ? "none" : lastTap_)
      << " buttons=" << buttons_ << " last_button=" << (lastButton_.empty() ? "none" : lastButton_);
    s << " " << PeripheralStatus(state_);
    WlanSettings wlan;
    WlanModule(state_.Dir()).Load(&wlan, nullptr);
    s << " wlanswitch=" << wlan.switched;
    s << power_.Status();
    // The media player's event connections made and released by the handheld's programs, and the
    // time played when the last one was released.
    const ce::media::PlayerCounts player = ce::media::ReadPlayerCounts();
    s << " player_connections=" << player.connections << " player_releases=" << player.releases
      << " player_played_ms=" << player.playedAtReleaseMs;
    // Last: its text may hold blanks.
    s << " " << LastScriptFailure(state_);
    return s.str();
}

std::string Handheld::Command(const std::string& line) {
    std::string answer;
    {
        // The WLAN module's commands wait for no other: a program's radio tool (Wlanswitch) powers
        // the module while a tap still waits for that program to handle it.
        const auto first = Words(line);
        if (!first.empty() && first[0] == "wlan") {
            answer = RunCommand(line);
        } else {
            std::lock_guard<std::mutex> g(commandLock_);
            answer = RunCommand(line);
        }
    }
    const auto w = Words(line);
    if (w.empty()) return answer;
    // The power services follow the power source and the processor settings at once.
    if (w[0] == "set" || w[0] == "ac" || w[0] == "battery") {
        power_.Changed();
        state_.DeviceChanged();
    }
    if (w[0] == "run") return AwaitProgramStart(answer);
    // A key pressed counts as the view's buttons do.
    if (w[0] == "press" && answer == "ok") {
        std::lock_guard<std::mutex> g(inputLock_);
        ++buttons_;
        lastButton_ = w[1];
    }
    return answer;
}

std::string Handheld::RunCommand(const std::string& line) {
    auto w = Words(line);
    if (w.empty()) return "error empty command";
    const std::string& cmd = w[0];
    if (auto wrong = CheckControlArguments(w)) return "error " + *wrong;
    if (cmd == "status") return Status();
    if (cmd == "unplug") {
        SetPlugged(false);
        CloseLinks();
        return "ok";
    }
    if (cmd == "replug") {
        SetPlugged(true);
        return "ok";
    }
    if (cmd == "fail" && w.size() == 3) {
        platform::rapi::wire::Call call;
        int n;
        if (!platform::rapi::wire::CallFromName(w[1], &call) ||
            call == platform::rapi::wire::Call::Hello)
            return "error unknown call " + w[1];
        if (!ParseCount(w[2], &n)) return "error bad count " + w[2];
        faults_.FailNext(call, n);
        return "ok";
    }
    if (cmd == "unplug-after" && w.size() == 3) {
        platform::rapi::wire::Call call;
        int n;
        if (!platform::rapi::wire::CallFromName(w[1], &call) ||
            call == platform::rapi::wire::Call::Hello)
            return "error unknown call " + w[1];
        if (!ParseCount(w[2], &n)) return "error bad count " + w[2];
        faults_.UnplugAfter(call, n);
        return "ok";
    }
    if (cmd == "short-write" && w.size() == 2) {
        int n;
        if (!ParseCount(w[1], &n)) return "error bad count " + w[1];
        faults_.ShortWrites(n);
        return "ok";
    }
    if (cmd == "set" || cmd == "battery" || cmd == "ac" || cmd == "ioctl-fail" ||
        cmd == "ioctl-ok") {
        std::string key, value;
        if (cmd == "set" && w.size() >= 3) {
            key = w[1];
            auto at = line.find(w[1]) + w[1].size();
            value = line.substr(at);
        } else if (cmd == "battery" && w.size() == 2) {
            key = "battery_percent", value = w[1];
        } else if (cmd == "ac" && w.size() == 2) {
            if (w[1] != "0" && w[1] != "1") return "error ac: 0 or 1, not " + w[1];
            key = "ac_line", value = w[1];
            // A change of the power source is activity: the idle time starts again, under the
            // new source's timeout.
            power_.Input();
        } else if ((cmd == "ioctl-fail" || cmd == "ioctl-ok") && w.size() == 2) {
            key = "fail_ioctl";
        } else {
            return "error usage: " + cmd;
        }
        std::lock_guard<std::mutex> profile(ProfileLock());
        Profile p;
        std::string why;
        if (!state_.LoadProfile(&p, &why)) return "error " + why;
        if (auto fixed = FixedWhileFlashExists(key)) return "error " + *fixed;
        if (key == "fail_ioctl" && cmd != "set") {
            std::vector<std::string> list = p.failIoctls;
            std::erase(list, w[1]);
            if (cmd == "ioctl-fail") list.push_back(w[1]);
            for (std::size_t i = 0; i < list.size(); ++i) value += (i ? "," : "") + list[i];
        }
        if (!SetProfileValue(p, key, value, &why)) return "error " + why;
        if (!state_.SaveProfile(p, &why)) return "error " + why;
        // Another screen: it shows as the profile now says, whatever a program turned before.
        if (key == "screen_width") state_.ForgetScreenTurn();
        // A clock given to a running handheld reads its time from now on.
        if (key == "clock" && !state_.StartClock(p, &why)) return "error " + why;
        // The running OS follows its processor settings at once, not at its next start.
        if ((key == "cpu_mode" || key == "cpu_speed_class" || key == "cccr") &&
            !state_.WriteCpuSettings(p, &why))
            return "error " + why;
        return "ok";
    }
    if (cmd == "screenshot" && w.size() >= 2) {
        // The rest of the line is the picture's path (absolute; "handheld ctl" makes it so).
        std::string path = line.substr(line.find(w[1]));
        std::string why;
        if (!WriteScreenshot(state_, path, &why, power_.Suspended())) return "error " + why;
        return "ok";
    }
    if (cmd == "bootloader-fault" && (w.size() == 3 || (w.size() == 2 && w[1] == "clear"))) {
        std::string why;
        if (!SetBootLoaderFault(state_, w[1], w.size() == 3 ? w[2] : "", &why))
            return "error " + why;
        return "ok";
    }
    // The power button wakes a suspended handheld whatever wake sources are enabled, and
    // suspends one that is awake.
    if (cmd == "button" && w.size() == 2 && w[1] == "power") {
        {
            std::lock_guard<std::mutex> g(inputLock_);
            ++buttons_;
            lastButton_ = w[1];
        }
        if (power_.Suspended()) {
            power_.Wake();
            return "ok woke";
        }
        power_.Suspend();
        return "ok suspended";
    }
    if (cmd == "tap" && power_.Suspended())
        return "error tap: the handheld is suspended (button power wakes it, and an enabled "
               "wake key)";
    if ((cmd == "key" || cmd == "button") && power_.Suspended())
        return "error " + cmd +
               ": the handheld is suspended (button power wakes it, and an enabled wake key)";
    if (cmd == "press" && w.size() == 2 && power_.Suspended()) {
        // The press is spent on waking, when its wake source is enabled.
        return power_.WakeBy(WakeSourceOfKey(w[1])) ? "ok woke" : "ok suspended";
    }
    if (cmd == "tap" || cmd == "key" || cmd == "button" || cmd == "press") power_.Input();
    // The record button only wakes the handheld: awake, no program takes it.
    if (cmd == "press" && w.size() == 2 && w[1] == "record") return "ok";
    if (cmd == "help") {
        // The help key: WM_HELP to the window in front.
        HWND front = ui::KeyWindow();
        if (!front) return "error help: no program shows a window";
        if (!PostMessageW(front, WM_HELP, 0, 0)) return "error help: the window took no message";
        return "ok";
    }
    if (cmd == "cpu-signal") {
        const int mhz = w[1] == "400" ? 400 : w[1] == "200" ? 200 : 0;
        if (!mhz) return "error cpu-signal: 400 or 200, not " + w[1];
        if (!power_.Signal(mhz)) return "error cpu-signal: the OS is not up";
        return "ok";
    }
    if (cmd == "fail-next-page") {
        // The platform's fault switch: the next property page a program makes cannot be made.
        std::ofstream(state_.UiDir() / "fail-next-page") << "1\n";
        return "ok";
    }
    if (cmd == "tap") {
        int x = 0, y = 0;
        Profile p;
        state_.LoadProfile(&p, nullptr);
        const ce::ScreenSize screen = state_.Screen(p);
        if (!ParseCount(w[1], &x) || !ParseCount(w[2], &y) || x >= screen.width ||
            y >= screen.height)
            return "error tap: X is 0-" + std::to_string(screen.width - 1) + " and Y 0-" +
                   std::to_string(screen.height - 1) + ", not " + w[1] + " " + w[2];
        {
            std::lock_guard<std::mutex> g(inputLock_);
            ++taps_;
            lastTap_ = std::to_string(x) + "," + std::to_string(y);
        }
        return TapScreen(x, y);
    }
    if (cmd == "rotate" || cmd == "setting-change") {
        // A turn as the OS makes it: the screen every program measures turns (the screen frontend
        // draws it anew), then each top-level window of the handheld's programs is told.
        if (cmd == "rotate") {
            int degrees = 0;
            std::string why;
            if (!ParseCount(w[1], &degrees) || !state_.TurnScreen(degrees, &why))
                return "error rotate: 0, 90, 180 or 270, not " + w[1];
        }
        const int told = ui::PostToEveryTopLevelWindow(WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
        return "ok windows=" + std::to_string(told);
    }
    if (cmd == "button") {
        static const char* const kButtons[] = {"up",   "down", "left", "right", "action",
                                               "app1", "app2", "app3", "app4",  "power"};
        if (std::find(std::begin(kButtons), std::end(kButtons), w[1]) == std::end(kButtons))
            return "error button: one of up, down, left, right, action, app1-app4, power, not " +
                   w[1];
        {
            std::lock_guard<std::mutex> g(inputLock_);
            ++buttons_;
            lastButton_ = w[1];
        }
        // The same press as "press": the view's keys and the tests' presses take one path.
        static const std::pair<const char*, const char*> kAsPressed[] = {
            {"up", "pad-up"},       {"down", "pad-down"},     {"left", "pad-left"},
            {"right", "pad-right"}, {"action", "pad-centre"}, {"app1", "app1"},
            {"app2", "app2"},       {"app3", "app3"},         {"app4", "app4"}};
        for (const auto& [name, key] : kAsPressed) {
            if (w[1] != name) continue;
            std::string why;
            if (!PressButton(state_, *FindButton(key), &why)) return "error button: " + why;
        }
        return "ok";
    }
    if (cmd == "hold-restarts") {
        if (w[1] != "on" && w[1] != "off") return "error hold-restarts: on or off, not " + w[1];
        bool due = false;
        {
            std::lock_guard<std::mutex> g(holdLock_);
            restartsHeld_ = w[1] == "on";
            due = !restartsHeld_ && restartHeld_;
            if (due) restartHeld_ = false;
        }
        return due ? RunCommand("reboot") : "ok";
    }
    if (cmd == "os-reboot") {
        // The running OS asks for its restart. Once one is under way the OS is going down (or not
        // up yet): a program that asks again and again (Flashgate does) must not reset the boot
        // loader that the first request led to.
        if (rebooting_ || !booted_) return "ok already restarting";
        return RunCommand("reboot");
    }
    if (cmd == "reboot") {
        {
            std::lock_guard<std::mutex> g(holdLock_);
            if (restartsHeld_) {
                restartHeld_ = true;
                return "ok held";
            }
        }
        {
            // A reset while the boot loader runs ends its stage; the restart goes on from there.
            std::lock_guard<std::mutex> g(bootLock_);
            if (inBootStage_) {
                leaveBootLoader_ = true;
                return "ok";
            }
        }
        if (rebooting_.exchange(true)) return "ok already restarting";
        if (rebootThread_.joinable()) rebootThread_.join();
        rebootThread_ = std::thread([this] { Reboot(); });
        return "ok";
    }
    if (cmd == "stop") {
        // Notified under the lock: the waiter may end the handheld as soon as it wakes.
        std::lock_guard<std::mutex> g(stopLock_);
        stopRequested_ = true;
        stopSignal_.notify_all();
        return "ok";
    }
    if (auto answer = HardwareCommand(state_, w, line)) return *answer;
    if (auto answer = OsObjectCommand(state_, w)) return *answer;
    if (auto answer = RegistryCommand(w)) return *answer;
    if (auto answer = BluetoothCommand(state_, w)) return *answer;
    return "error unknown command: " + line;
}

std::optional<std::string> Handheld::FixedWhileFlashExists(const std::string& key) const {
    std::error_code ec;
    if (key == "flash_size" && std::filesystem::exists(state_.FlashFile(), ec))
        return "flash_size cannot change while the flash exists (" + state_.FlashFile().string() +
               "); set it in profile.txt of a new state folder";
    static const char* const kRomKeys[] = {"rom_name", "rom_version", "os_major", "os_build",
                                           "language"};
    OsInfo os;
    if (std::find(std::begin(kRomKeys), std::end(kRomKeys), key) != std::end(kRomKeys) &&
        state_.LoadOsInfo(&os) && os.romValid)
        return key +
               " cannot change while the flash holds a ROM: the ROM carries it (flash an image "
               "made by imagemaker, or set it in profile.txt of a new state folder)";
    return std::nullopt;
}

void Handheld::EndPrograms() {
    // Programs that the handheld's processes started, each in a process group of its own.
    std::error_code ec;
    auto dir = state_.RunDir() / "programs";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".pid") continue;
        pid_t pid = static_cast<pid_t>(std::strtol(entry.path().stem().c_str(), nullptr, 10));
        // Only a process that still belongs to this handheld (the pid may have been reused).
        if (pid > 1 && IsHandheldProcess(state_, pid)) ::kill(-pid, SIGKILL);
        std::filesystem::remove(entry.path(), ec);
    }
}

void Handheld::Reboot() {
    std::fprintf(stderr, "handheld: restarting\n");
    booted_ = false;
    power_.Stop();
    CloseLinks();
    StopShell();
    EndPrograms();
    Boot();
}

void Handheld::Boot() {
    // The boot loader runs first: a clean cold boot, or the download mode until an image is in
    // (or a reset or the handheld's stop ends it).
    bool powerOn = false;
    {
        std::lock_guard<std::mutex> g(bootLock_);
        // A power-on marked its stage before the control socket served, and keeps a reset that
        // came since; any other start begins a stage of its own.
        leaveBootLoader_ = (inBootStage_ && leaveBootLoader_) || stopRequested_.load();
        inBootStage_ = true;
        powerOn = std::exchange(powerOnStage_, false);
    }
    BootStage stage = RunBootStage(state_, leaveBootLoader_, powerOn);
    {
        std::lock_guard<std::mutex> g(bootLock_);
        inBootStage_ = false;
    }
    if (stopRequested_) return;
    if (stage.download == DownloadOutcome::Stopped) {
        // A reset in the download mode: the boot loader is done with its block, and the OS
        // starts with the flash as it is.
        std::fprintf(stderr, "handheld: reset in the boot loader\n");
        WriteBootModeBlock(state_, {});
    }
    Profile p;
    DWORD bootTime = state_.LoadProfile(&p, nullptr) ? p.bootTime : 3000;
    // The restart takes its time on the platform clock; a stop ends the wait.
    const DWORD until = GetTickCount() + bootTime;
    while (!stopRequested_ && static_cast<LONG>(until - GetTickCount()) > 0) Sleep(10);
    if (stopRequested_) return;
    // From here on a restart asked for is a new one (it waits for this start to finish).
    rebooting_ = false;
    std::string why;
    if (!StartOs(&why)) std::fprintf(stderr, "handheld: the OS did not start: %s\n", why.c_str());
}

}  // namespace emulator
