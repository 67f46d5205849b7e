#include "emulator/agent_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/ce/module.h"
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

struct Loaded {
    std::unique_ptr<ce::Module> module;
};

// What the host tells its session after an answer (u32 frames on the control socket). That it
// began one, the session learns from the answer mark, which costs the session no wake-up.
constexpr std::uint32_t kWritten = 2;     // it went out whole
constexpr std::uint32_t kNotWritten = 3;  // the link broke while it went out

// How often a session waiting for its host looks at whether the link is going away (real ms).
constexpr int kWaitSliceMs = 20;

class Host {
  public:
    Host(int control, int link, AnswerMark mark)
        : control_(control), link_(link), mark_(std::move(mark)) {}

    int Run() {
        std::vector<std::uint8_t> request;
        for (;;) {
            auto r = platform::rapi::wire::ReadFrame(control_, request);
            if (r != platform::rapi::wire::ReadResult::Ok) return 0;
            FrameReader in(request);
            in.u16();  // the call (always an invoke)
            in.u16();
            std::u16string module = in.wide();
            std::u16string function = in.wide();
            std::uint32_t hasInput = in.u32();
            auto input = in.block();
            if (!in.ok()) {
                if (!Answer(E_INVALIDARG, nullptr, 0)) return 1;
                continue;
            }
            if (!Call(module, function, hasInput != 0, input)) return 1;
        }
    }

  private:
    bool Tell(std::uint32_t what) {
        FrameBuilder b;
        b.u32(what);
        return platform::rapi::wire::WriteFrame(control_, b.Finish());
    }

    // The answer goes straight to the desktop, the answer block without a copy. The mark is set
    // before and the session told after, so it knows whether a host that died had begun to
    // answer.
    bool Answer(HRESULT hr, const BYTE* output, DWORD size) {
        FrameBuilder b;
        b.i32(hr).u32(output ? 1 : 0).blockHeader(output ? size : 0);
        std::span<const std::uint8_t> tail;
        if (output) tail = {output, size};
        mark_.Set();
        bool sent = platform::rapi::wire::WriteFrame(link_, b.Finish(tail.size()), tail);
        return Tell(sent ? kWritten : kNotWritten) && sent;
    }

    bool Call(const std::u16string& moduleName, const std::u16string& functionName, bool hasInput,
              std::span<const std::uint8_t> input) {
        std::string function;
        if (!ExportName(functionName, &function)) return Answer(kProcNotFound, nullptr, 0);
        // A module name with a NUL inside would be cut short there: no module has such a name.
        if (moduleName.find(u'\0') != std::u16string::npos)
            return Answer(kModuleNotFound, nullptr, 0);
        ce::Module* module = Find(moduleName);
        if (!module) return Answer(kModuleNotFound, nullptr, 0);
        auto fn = reinterpret_cast<RapiAgentFunction>(module->Export(function));
        if (!fn) return Answer(kProcNotFound, nullptr, 0);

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

    // The loaded module of a module name. A name seen before costs one look at its file: while
    // the file is the one loaded, the module is used as it is.
    ce::Module* Find(const std::u16string& moduleName) {
        const std::u16string key = platform::ToUpper(moduleName);
        auto named = byName_.find(key);
        if (named != byName_.end() && !named->second.module->SourceChanged(named->second.host))
            return named->second.module;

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
        byName_[key] = {*host, it->second.get()};
        return it->second.get();
    }

    struct Named {
        std::filesystem::path host;
        ce::Module* module;
    };

    int control_;
    int link_;
    AnswerMark mark_;
    std::map<std::string, std::unique_ptr<ce::Module>> modules_;
    std::map<std::u16string, Named> byName_;
    std::vector<std::unique_ptr<ce::Module>> retired_;
};

}  // namespace

int RunAgentHost(int control, int link, int mark) {
    ::signal(SIGPIPE, SIG_IGN);
    AnswerMark shared = AnswerMark::Map(mark);
    if (!shared.Valid()) {
        std::fprintf(stderr, "agent host: no answer mark\n");
        return 1;
    }
    Host host(control, link, std::move(shared));
    return host.Run();
}

AgentHostClient::AgentHostClient(std::filesystem::path program, std::filesystem::path stateDir,
                                 int linkFd)
    : program_(std::move(program)), stateDir_(std::move(stateDir)), linkFd_(linkFd) {}

AgentHostClient::~AgentHostClient() {
    Close();
}

bool AgentHostClient::Start() {
    AnswerMark mark = AnswerMark::Create();
    if (!mark.Valid()) return false;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's end becomes its fd 3, the link its fd 4, the answer mark its fd 5 (dup2
    // clears close-on-exec there).
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_adddup2(&actions, linkFd_, 4);
    posix_spawn_file_actions_adddup2(&actions, mark.Fd(), 5);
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
    int rc = posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    pid_ = pid;
    fd_ = fds[0];
    mark_ = std::move(mark);
    return true;
}

void AgentHostClient::Reap(bool killed) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mark_ = AnswerMark();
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
                                      const std::function<bool()>& stopping,
                                      const std::function<bool()>& desktopGone) {
    if (pid_ < 0 && !Start()) return InvokeOutcome::Failed;
    mark_.Clear();
    std::uint8_t head[4];
    le::Put32(head, static_cast<std::uint32_t>(request.size()));
    if (!platform::rapi::wire::WriteFrame(fd_, head, request)) {
        Kill();
        return InvokeOutcome::Failed;
    }
    std::vector<std::uint8_t> status;
    for (;;) {
        // One wait for the host's word and, until the host began to answer, the desktop: the
        // desktop sends nothing until it has its answer, so something from it before then is its
        // hang-up. Once the answer began, its next request may well be here already.
        const bool answering = mark_.IsSet();
        pollfd p[2] = {{fd_, POLLIN, 0}, {linkFd_, POLLIN, 0}};
        const int ready = ::poll(p, answering ? 1 : 2, kWaitSliceMs);
        if (stopping()) {
            // The link is going away while an export still runs.
            Kill();
            return InvokeOutcome::Stopped;
        }
        if (ready <= 0) continue;
        if (p[0].revents == 0) {
            // The desktop spoke: a hang-up unless the answer began meanwhile (that decides; the
            // mark is set before the first answer byte goes out).
            if (!mark_.IsSet() && desktopGone()) {
                Kill();
                return InvokeOutcome::Stopped;
            }
            continue;
        }
        auto r = platform::rapi::wire::ReadFrame(fd_, status, 64, stopping);
        if (r == platform::rapi::wire::ReadResult::Stopped) {
            Kill();
            return InvokeOutcome::Stopped;
        }
        if (r != platform::rapi::wire::ReadResult::Ok) {
            // The host died. Before it began to answer, that was the export's doing and the call
            // fails; once it had begun, the desktop has part of an answer and the link is lost.
            const bool begun = mark_.IsSet();
            Reap(false);
            return begun ? InvokeOutcome::LinkBroken : InvokeOutcome::Failed;
        }
        platform::rapi::wire::FrameReader in(status);
        if (in.u32() == kWritten && mark_.IsSet()) {
            return InvokeOutcome::Answered;
        }
        Kill();
        return InvokeOutcome::LinkBroken;
    }
}

}  // namespace emulator
