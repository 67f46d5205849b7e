// The agent host: the process in which the handheld runs the agent exports of one remote-API link.
//
// An export is outside code: it may crash or scribble. Each link therefore gets a host process of
// its own, a child of the handheld, which loads the agents (private copies, kept loaded while the
// link lives) and calls their exports. The host holds the link's socket too, and answers the
// desktop on it directly.
//
// Who reads the link: the session, until a CeRapiInvoke comes. It hands that request to the host
// (over a socket pair) and, with it, the link: the host answers, then reads the link itself and
// serves every invoke that follows, so a run of agent calls (a ROM backup's flash reads) crosses
// no process but the host's. The first request that is not an invoke it may serve (another call,
// a frame larger than a small one, the desktop's hang-up, or any invoke while a fault waits for
// one, see LinkFaults) it leaves unread and hands the link back to the session, which reads it.
//
// What the host is doing it keeps in a word shared with the session (HostPhase), so the session
// decides without asking: when the host dies in an export, the desktop is owed an answer and gets
// E_FAIL from the session (the next call starts a fresh host); when it dies while answering, the
// desktop may have part of an answer and the link is lost; when the desktop hangs up during an
// export, the host is ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "emulator/shared_word.h"
#include "platform/core/types.h"

namespace emulator {

// Result codes of a call that never reached an export.
inline constexpr HRESULT kModuleNotFound = static_cast<HRESULT>(0x8007007Eu);
inline constexpr HRESULT kProcNotFound = static_cast<HRESULT>(0x8007007Fu);

// What the host is doing with the link, in the word it shares with its session.
enum class HostPhase : std::uint32_t {
    Idle = 0,       // nothing of the link is the host's: no answer owed, no request begun
    Reading = 1,    // it is taking a request off the link
    Calling = 2,    // a call is running: the desktop waits for its answer, none of it sent
    Answering = 3,  // the answer is going out
};

// The host process's main loop: serves the invoke requests that come on `control` and then those
// that follow on `link` (see above), until `control` closes. `phase` is the descriptor of the
// word shared with the session, `gate` that of the handheld's invoke gate (nonzero: every invoke
// goes through the session). The device state comes from ZELK_DEVICE_STATE.
int RunAgentHost(int control, int link, int phase, int gate);

enum class InvokeOutcome {
    Answered,    // the desktop has its answers and the link is the session's again
    Failed,      // the desktop is owed an answer (the host died in an export, or never started)
    LinkBroken,  // part of an answer or of a request may be gone: the link cannot go on
    Stopped,     // the link is going away (or the desktop left during a call)
};

// The session's side: starts the host on first use and lends it the link.
class AgentHostClient {
  public:
    // `program` is the handheld executable (run as "<program> agent-host"); `linkFd` the link's
    // socket; `gateFd` the handheld's invoke gate (-1: the host never reads the link itself).
    AgentHostClient(std::filesystem::path program, std::filesystem::path stateDir, int linkFd,
                    int gateFd);
    ~AgentHostClient();
    AgentHostClient(const AgentHostClient&) = delete;
    AgentHostClient& operator=(const AgentHostClient&) = delete;

    // Hands one invoke request payload, and the link, to the host and waits until the link is
    // back. A host that runs on when `stopping` turns true, or while the desktop has hung up, is
    // ended.
    InvokeOutcome Invoke(std::span<const std::uint8_t> request,
                         const std::function<bool()>& stopping);
    // Whether the host is taking a request off the link, running a call or answering (only while
    // it holds the link, inside Invoke).
    bool Working() const { return phase_.Load() != static_cast<std::uint32_t>(HostPhase::Idle); }
    // Ends the host (if any) at once.
    void Kill();
    // Lets the host end on its own (its socket closes), ending it when it does not.
    void Close();
    pid_t Pid() const { return pid_; }

  private:
    bool Start();
    void Reap(bool killed);
    InvokeOutcome WaitForLink(const std::function<bool()>& stopping);

    std::filesystem::path program_;
    std::filesystem::path stateDir_;
    int linkFd_;
    int gateFd_;
    pid_t pid_ = -1;
    int fd_ = -1;
    SharedWord phase_;
};

}  // namespace emulator
