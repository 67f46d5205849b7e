// The agent host: the process in which the handheld runs the agent exports of one remote-API link.
//
// An export is outside code: it may crash or scribble. Each link therefore gets a host process of
// its own, a child of the handheld, which loads the agents (private copies, kept loaded while the
// link lives) and calls their exports. The link's session talks to it over a socket pair with the
// wire form of the link itself: it forwards a CeRapiInvoke request as it came and gets back the
// answer as the desktop wants it. When the host dies the call fails and the next call starts a
// fresh host.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace emulator {

// Result codes of a call that never reached an export.
inline constexpr HRESULT kModuleNotFound = static_cast<HRESULT>(0x8007007Eu);
inline constexpr HRESULT kProcNotFound = static_cast<HRESULT>(0x8007007Fu);

// The host process's main loop: serves invoke requests on `fd` until it closes. The device state
// comes from ZELK_DEVICE_STATE.
int RunAgentHost(int fd);

// The session's side: starts the host on first use and relays calls to it.
class AgentHostClient {
  public:
    // `program` is the handheld executable (run as "<program> agent-host").
    AgentHostClient(std::filesystem::path program, std::filesystem::path stateDir);
    ~AgentHostClient();
    AgentHostClient(const AgentHostClient&) = delete;
    AgentHostClient& operator=(const AgentHostClient&) = delete;

    // Relays one invoke request payload and fills `answer` with the answer payload. False when
    // the host could not be started, died during the call, or `stop` turned true (the host is
    // then ended); the caller answers E_FAIL.
    bool Invoke(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& answer,
                const std::function<bool()>& stop);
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
    pid_t pid_ = -1;
    int fd_ = -1;
};

}  // namespace emulator
