// The agent host: the process in which the handheld runs the agent exports of one remote-API link.
//
// An export is outside code: it may crash or scribble. Each link therefore gets a host process of
// its own, a child of the handheld, which loads the agents (private copies, kept loaded while the
// link lives) and calls their exports. The link's session forwards a CeRapiInvoke request to it as
// it came, over a socket pair; the host writes the answer straight to the desktop on the link
// (which it holds too), setting a mark in memory shared with the session before (see
// AnswerMark) and telling the session after. When the host dies before it began
// to answer, the call fails with E_FAIL and the next call starts a fresh host; should it die while
// answering, the link is lost.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "emulator/answer_mark.h"
#include "platform/core/types.h"

namespace emulator {

// Result codes of a call that never reached an export.
inline constexpr HRESULT kModuleNotFound = static_cast<HRESULT>(0x8007007Eu);
inline constexpr HRESULT kProcNotFound = static_cast<HRESULT>(0x8007007Fu);

// The host process's main loop: serves the invoke requests of `control` until it closes, answering
// them on `link` and setting the answer mark behind `mark` before each answer. The device state
// comes from ZELK_DEVICE_STATE.
int RunAgentHost(int control, int link, int mark);

enum class InvokeOutcome {
    Answered,    // the desktop has its answer
    Failed,      // no answer went out (the host died in the export, or never started)
    LinkBroken,  // part of an answer may have gone out: the link cannot go on
    Stopped,     // the link is going away
};

// The session's side: starts the host on first use and relays calls to it.
class AgentHostClient {
  public:
    // `program` is the handheld executable (run as "<program> agent-host"); `linkFd` the link's
    // socket, on which the host answers.
    AgentHostClient(std::filesystem::path program, std::filesystem::path stateDir, int linkFd);
    ~AgentHostClient();
    AgentHostClient(const AgentHostClient&) = delete;
    AgentHostClient& operator=(const AgentHostClient&) = delete;

    // Hands one invoke request payload to the host and waits until it has answered the desktop.
    // A host that dies, or runs on when `stopping` turns true or the desktop has gone (something
    // readable from it before the host began to answer), is ended.
    InvokeOutcome Invoke(std::span<const std::uint8_t> request,
                         const std::function<bool()>& stopping,
                         const std::function<bool()>& desktopGone);
    // Ends the host (if any) at once.
    void Kill();
    // Lets the host end on its own (its socket closes), ending it when it does not.
    void Close();
    pid_t Pid() const { return pid_; }

  private:
    bool Start();
    void Reap(bool killed);

    std::filesystem::path program_;
    std::filesystem::path stateDir_;
    int linkFd_;
    pid_t pid_ = -1;
    int fd_ = -1;
    AnswerMark mark_;
};

}  // namespace emulator
