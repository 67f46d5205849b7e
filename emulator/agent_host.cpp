#include "emulator/agent_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "emulator/link_limits.h"
#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/ce/module.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/rapi/wire.h"
#include "shared/device_records.h"

extern char** environ;

namespace emulator {
namespace {

using platform::rapi::wire::FrameBuilder;
using platform::rapi::wire::FrameReader;

// The handheld file of a module name: a bare name lives in "\Windows", and gets ".dll" when it
// has no extension.
std::u16string ModuleDevicePath(const std::u16string& name) {
    std::u16string path = name;
    if (path.find(u'\\') == std::u16string::npos && path.find(u'/') == std::u16string::npos)
        path = u"\\Windows\\" + path;
    auto slash = path.find_last_of(u"\\/");
    std::u16string last = path.substr(slash == std::u16string::npos ? 0 : slash + 1);
    if (last.find(u'.') == std::u16string::npos) path += u".dll";
    return path;
}

// An export name is a plain ASCII identifier.
bool ExportName(const std::u16string& wide, std::string* out) {
    if (wide.empty() || wide.size() > 255) return false;
    std::string s;
    for (char16_t c : wide) {
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                  (c >= u'0' && c <= u'9') || c == u'_';
        if (!ok) return false;
        s += static_cast<char>(c);
    }
    *out = s;
    return true;
}

// What the host tells its session (u32 frames on the control socket). How far it got with a call,
// the session reads from the shared phase word, which costs the host no message per call.
constexpr std::uint32_t kLinkBack = 1;  // the link is the session's again, its next request unread
constexpr std::uint32_t kLinkBroken = 2;  // the link broke while the host read or answered on it

// How often a session waiting for its host looks at whether the link is going away (real ms).
constexpr int kWaitSliceMs = 20;

class Host {
    // A module as a name finds it: the module and the file it was loaded from.
    struct Named {
        std::filesystem::path host;
        ce::Module* module;
    };

  public:
    Host(int control, int link, SharedWord phase, SharedWord gate)
        : control_(control), link_(link), phase_(std::move(phase)), gate_(std::move(gate)) {}

    int Run() {
        std::vector<std::uint8_t> request;
        for (;;) {
            // A request from the session comes with the link; the session set the phase to
            // Calling before it sent it.
            auto r = platform::rapi::wire::ReadFrame(control_, request);
            if (r != platform::rapi::wire::ReadResult::Ok) return 0;
            if (!Serve(request) || !ServeLink(request)) return 1;
        }
    }

  private:
    bool Tell(std::uint32_t what) {
        FrameBuilder b;
        b.u32(what);
        return platform::rapi::wire::WriteFrame(control_, b.Finish());
    }

    void SetPhase(HostPhase phase) { phase_.Store(static_cast<std::uint32_t>(phase)); }

    // Whether the request whose first bytes are `head` (its length, its call) is one the host
    // serves off the link: an invoke of a small frame, while no fault waits for an invoke.
    bool OwnRequest(const std::uint8_t (&head)[8]) const {
        const std::size_t size = le::Get32(head);
        const auto call = static_cast<platform::rapi::wire::Call>(le::Get16(head + 4));
        return call == platform::rapi::wire::Call::Invoke && size >= 4 &&
               size <= kSmallFrameBytes && gate_.Valid() && gate_.Load() == 0;
    }

    // Serves the invokes that follow on the link until a request is not the host's own; that
    // one stays unread, and the link goes back to the session. False when the link broke.
    // `frame` is room for the requests.
    bool ServeLink(std::vector<std::uint8_t>& frame) {
        for (;;) {
            std::uint8_t head[8];
            ssize_t n;
            do {
                n = ::recv(link_, head, sizeof head, MSG_PEEK);
            } while (n < 0 && errno == EINTR);
            // A hang-up, an error or a head not yet whole: the session reads it and decides.
            if (n < static_cast<ssize_t>(sizeof head) || !OwnRequest(head)) return Tell(kLinkBack);
            const std::size_t size = le::Get32(head);
            SetPhase(HostPhase::Reading);
            frame.resize(4 + size);
            if (platform::rapi::wire::ReadBytes(link_, frame, nullptr, false) !=
                platform::rapi::wire::ReadResult::Ok) {
                Tell(kLinkBroken);
                return false;
            }
            SetPhase(HostPhase::Calling);
            if (!Serve(std::span<const std::uint8_t>(frame).subspan(4))) return false;
        }
    }

    // Runs one invoke request payload and answers it; false when the answer could not go out.
    bool Serve(std::span<const std::uint8_t> request) {
        auto names = NamesOf(request);
        if (!names) return Answer(E_INVALIDARG, nullptr, 0);
        FrameReader in(request.subspan(4 + names->size()));
        std::uint32_t hasInput = in.u32();
        auto input = in.block();
        if (!in.ok()) return Answer(E_INVALIDARG, nullptr, 0);
        // A call that names what the last one named (a run of flash reads) costs only a look at
        // whether its module's file is still the one loaded.
        if (!last_.module || !std::ranges::equal(*names, last_.names) ||
            last_.module->SourceChanged(last_.host)) {
            FrameReader named(*names);
            std::u16string module = named.wide();
            std::u16string function = named.wide();
            HRESULT error = Resolve(module, function);
            if (error != S_OK) return Answer(error, nullptr, 0);
            last_.names.assign(names->begin(), names->end());
        }
        return Call(last_.fn, last_.function, hasInput != 0, input);
    }

    // The bytes of the module and export names at the start of an invoke request (after its
    // call word); nothing when they run past its end.
    static std::optional<std::span<const std::uint8_t>> NamesOf(
        std::span<const std::uint8_t> request) {
        std::size_t at = 4;
        for (int i = 0; i < 2; ++i) {
            if (request.size() < at + 4) return std::nullopt;
            const std::size_t units = le::Get32(request.data() + at);
            if (units > (request.size() - at - 4) / 2) return std::nullopt;
            at += 4 + 2 * units;
        }
        return request.subspan(4, at - 4);
    }

    // The answer goes straight to the desktop, the answer block without a copy. The phase tells
    // the session, should the host die, whether the answer had begun.
    bool Answer(HRESULT hr, const BYTE* output, DWORD size) {
        FrameBuilder b;
        b.i32(hr).u32(output ? 1 : 0).blockHeader(output ? size : 0);
        std::span<const std::uint8_t> tail;
        if (output) tail = {output, size};
        SetPhase(HostPhase::Answering);
        if (!platform::rapi::wire::WriteFrame(link_, b.Finish(tail.size()), tail)) {
            Tell(kLinkBroken);
            return false;
        }
        SetPhase(HostPhase::Idle);
        return true;
    }

    // Finds the export that a call names and keeps it as the last call's target; S_OK, or the
    // result code of a call that cannot reach an export.
    HRESULT Resolve(const std::u16string& moduleName, const std::u16string& functionName) {
        last_ = {};
        std::string function;
        if (!ExportName(functionName, &function)) return kProcNotFound;
        // A module name with a NUL inside would be cut short there: no module has such a name.
        if (moduleName.find(u'\0') != std::u16string::npos) return kModuleNotFound;
        const Named* named = Find(moduleName);
        if (!named) return kModuleNotFound;
        auto [it, fresh] = exports_.try_emplace({named->module, function}, nullptr);
        if (fresh)
            it->second = reinterpret_cast<RapiAgentFunction>(named->module->Export(function));
        if (!it->second) return kProcNotFound;
        last_.module = named->module;
        last_.host = named->host;
        last_.fn = it->second;
        last_.function = function;
        return S_OK;
    }

    bool Call(RapiAgentFunction fn, const std::string& function, bool hasInput,
              std::span<const std::uint8_t> input) {
        // The input block is the export's from here on.
        BYTE* block = nullptr;
        DWORD cbInput = 0;
        if (hasInput && !input.empty()) {
            block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, input.size()));
            if (!block) return Answer(E_OUTOFMEMORY, nullptr, 0);
            std::memcpy(block, input.data(), input.size());
            cbInput = static_cast<DWORD>(input.size());
        }
        DWORD cbOutput = 0;
        BYTE* output = nullptr;
        HRESULT hr = fn(cbInput, block, &cbOutput, &output, nullptr);

        if (output && cbOutput > 0 && IsBadReadPtr(output, cbOutput)) {
            // An answer that is not a block of the size claimed is not sent (nor read).
            std::fprintf(stderr, "agent host: %s answered a bad block\n", function.c_str());
            return Answer(E_FAIL, nullptr, 0);
        }
        if (FAILED(hr) && output) {
            // A failed call carries no answer; the block is released here.
            LocalFree(output);
            output = nullptr;
        }
        bool sent = Answer(hr, output, cbOutput);
        if (output && LocalFree(output) != nullptr)
            std::fprintf(stderr, "agent host: %s answered a block that is no local block\n",
                         function.c_str());
        return sent;
    }

    // The loaded module of a module name, with its file. A name seen before costs one look at its
    // file: while the file is the one loaded, the module is used as it is.
    const Named* Find(const std::u16string& moduleName) {
        const std::u16string key = platform::ToUpper(moduleName);
        auto named = byName_.find(key);
        if (named != byName_.end() && !named->second.module->SourceChanged(named->second.host))
            return &named->second;

        DWORD error = 0;
        auto host = ce::HostPath(ModuleDevicePath(moduleName), &error);
        if (!host) return nullptr;
        // A module whose file was replaced since it was loaded is loaded afresh; the old one
        // stays loaded (its windows and state may still be in use) until the link ends.
        const std::string path = host->string();
        auto it = modules_.find(path);
        if (it == modules_.end() || it->second->SourceChanged(*host)) {
            std::string why;
            auto m = ce::Module::LoadPrivateCopy(
                *host, ce::DeviceState(ce::StateDir()).RunDir() / "modules", &why);
            if (!m) {
                std::fprintf(stderr, "agent host: %s\n", why.c_str());
                return nullptr;
            }
            if (it != modules_.end()) retired_.push_back(std::move(it->second));
            modules_[path] = std::move(m);
            it = modules_.find(path);
        }
        Named& entry = byName_[key];
        entry = {*host, it->second.get()};
        return &entry;
    }

    int control_;
    int link_;
    SharedWord phase_;
    SharedWord gate_;
    std::map<std::string, std::unique_ptr<ce::Module>> modules_;
    std::map<std::u16string, Named> byName_;
    std::vector<std::unique_ptr<ce::Module>> retired_;  // replaced, but kept loaded
    // The exports looked up so far (null: no such export); a loaded module never changes.
    std::map<std::pair<const ce::Module*, std::string>, RapiAgentFunction> exports_;
    // The target of the last call, and the names that led to it.
    struct {
        std::vector<std::uint8_t> names;
        ce::Module* module = nullptr;
        std::filesystem::path host;
        RapiAgentFunction fn = nullptr;
        std::string function;
    } last_;
};

}  // namespace

int RunAgentHost(int control, int link, int phase, int gate) {
    ::signal(SIGPIPE, SIG_IGN);
    // The host holds the link: it must not outlive the session that lent it (a handheld that
    // dies ends its hosts). A session gone before this was set has closed its end already.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd p{control, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0) return 0;
    // What the session handed over stays in this process: a program an export starts (the wait
    // screen) must not hold the link, nor the control socket, whose close tells the session
    // that this host has died.
    for (int fd : {control, link, phase, gate}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    SharedWord shared = SharedWord::Map(phase);
    if (!shared.Valid()) {
        std::fprintf(stderr, "agent host: no phase word\n");
        return 1;
    }
    // Without the gate the host serves nothing off the link by itself.
    Host host(control, link, std::move(shared), SharedWord::Map(gate));
    return host.Run();
}

AgentHostClient::AgentHostClient(std::filesystem::path program, std::filesystem::path stateDir,
                                 int linkFd, int gateFd)
    : program_(std::move(program)),
      stateDir_(std::move(stateDir)),
      linkFd_(linkFd),
      gateFd_(gateFd) {}

AgentHostClient::~AgentHostClient() {
    Close();
}

bool AgentHostClient::Start() {
    SharedWord phase = SharedWord::Create();
    if (!phase.Valid()) return false;
    // Without the handheld's gate the host gets one of its own that stays closed.
    SharedWord closedGate;
    int gate = gateFd_;
    if (gate < 0) {
        closedGate = SharedWord::Create();
        if (!closedGate.Valid()) return false;
        closedGate.Store(1);
        gate = closedGate.Fd();
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    // The child's end becomes its fd 3, the link its fd 4, the phase word its fd 5 and the
    // invoke gate its fd 6 (dup2 clears close-on-exec there). Each is first copied above 6, so
    // no dup2 overwrites a descriptor that a later one copies (the gate may well be fd 3 here).
    const int wanted[4] = {fds[1], linkFd_, phase.Fd(), gate};
    int high[4] = {-1, -1, -1, -1};
    bool copied = true;
    for (int i = 0; i < 4; ++i) {
        high[i] = ::fcntl(wanted[i], F_DUPFD_CLOEXEC, 7);
        copied = copied && high[i] >= 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 4; ++i) posix_spawn_file_actions_adddup2(&actions, high[i], 3 + i);
    std::string programText = program_.string();
    std::vector<std::string> args{programText, "agent-host"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    ce::DeviceState state(stateDir_);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ZELK_DEVICE_STATE=", 18) == 0 ||
            std::strncmp(*e, "PLATFORM_REGISTRY_HIVE=", 23) == 0 ||
            std::strncmp(*e, "PLATFORM_DEVICE_ROOT=", 21) == 0)
            continue;
        env.emplace_back(*e);
    }
    env.push_back("ZELK_DEVICE_STATE=" + stateDir_.string());
    env.push_back("PLATFORM_REGISTRY_HIVE=" + state.RegistryFile().string());
    env.push_back("PLATFORM_DEVICE_ROOT=" + state.FsRoot().string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc =
        copied ? posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv.data(), envp.data())
               : EMFILE;
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : high)
        if (fd >= 0) ::close(fd);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    pid_ = pid;
    fd_ = fds[0];
    phase_ = std::move(phase);
    return true;
}

void AgentHostClient::Reap(bool killed) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    phase_ = SharedWord();
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status) && !killed)
            std::fprintf(stderr, "handheld: agent host %d ended by signal %d\n", pid_,
                         WTERMSIG(status));
    }
    pid_ = -1;
}

void AgentHostClient::Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Reap(true);
}

void AgentHostClient::Close() {
    if (pid_ <= 0) return;
    // The host ends when its socket closes; one that does not within a second is ended.
    ::shutdown(fd_, SHUT_RDWR);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            pid_ = -1;
            Reap(true);
            return;
        }
        ::usleep(10000);
    }
    Kill();
}

InvokeOutcome AgentHostClient::Invoke(std::span<const std::uint8_t> request,
                                      const std::function<bool()>& stopping) {
    if (pid_ < 0 && !Start()) return InvokeOutcome::Failed;
    // From here the desktop is owed an answer, until the host has sent it.
    phase_.Store(static_cast<std::uint32_t>(HostPhase::Calling));
    std::uint8_t head[4];
    le::Put32(head, static_cast<std::uint32_t>(request.size()));
    if (!platform::rapi::wire::WriteFrame(fd_, head, request)) {
        Kill();
        return InvokeOutcome::Failed;
    }
    return WaitForLink(stopping);
}

InvokeOutcome AgentHostClient::WaitForLink(const std::function<bool()>& stopping) {
    // One wait for the host's word and for the desktop's hang-up (only that: the requests the
    // host reads off the link wake nobody here).
    bool hungUp = false;
    std::vector<std::uint8_t> status;
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {linkFd_, POLLRDHUP, 0}};
        const int ready = ::poll(p, hungUp ? 1 : 2, kWaitSliceMs);
        if (stopping()) {
            // The link is going away while the host may still run an export.
            Kill();
            return InvokeOutcome::Stopped;
        }
        if (ready > 0 && !hungUp && p[1].revents != 0) hungUp = true;
        if (hungUp && phase_.Load() == static_cast<std::uint32_t>(HostPhase::Calling)) {
            // Nobody waits for this call's answer any more: the export is ended.
            Kill();
            return InvokeOutcome::Stopped;
        }
        if (ready <= 0 || p[0].revents == 0) continue;
        auto r = platform::rapi::wire::ReadFrame(fd_, status, 64, stopping);
        if (r == platform::rapi::wire::ReadResult::Stopped) {
            Kill();
            return InvokeOutcome::Stopped;
        }
        if (r != platform::rapi::wire::ReadResult::Ok) {
            // The host died. In an export, the desktop waits for its answer: the call fails.
            // Between calls, nothing is lost. Anywhere else part of a request or of an answer
            // may be gone, and the link is lost.
            const auto phase = static_cast<HostPhase>(phase_.Load());
            Reap(false);
            if (phase == HostPhase::Calling) return InvokeOutcome::Failed;
            return phase == HostPhase::Idle ? InvokeOutcome::Answered : InvokeOutcome::LinkBroken;
        }
        platform::rapi::wire::FrameReader in(status);
        if (in.u32() == kLinkBack && in.ok()) return InvokeOutcome::Answered;
        Kill();
        return InvokeOutcome::LinkBroken;
    }
}

}  // namespace emulator
