// One remote-API link: the handheld's side of the desktop's calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "emulator/agent_host.h"
#include "platform/core/sync.h"
#include "platform/rapi/wire.h"
#include "platform/registry/registry.h"

namespace emulator {

class Handheld;

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Handheld& handheld, int fd);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts serving on a thread of its own.
    void Start();
    // Breaks the link (the serving thread ends soon) and ends the agent host.
    void Shutdown();
    // Waits for the serving thread.
    void Join();
    bool Finished() const { return finished_; }
    // A link whose peer has not greeted yet holds no desktop's place: when the links are all
    // taken, the oldest of these is dropped for a new one. False when the peer has greeted (or
    // the link was dropped already); a peer's greeting after its drop ends the link.
    bool DropIfNotGreeted();
    // How many platform ms a greeted link has been silent: no request of its own being served,
    // none of its agent calls running. 0 while it is busy; nothing when it has not greeted (or
    // has ended).
    std::optional<std::uint64_t> IdleMs(std::uint64_t now) const;

  private:
    void Serve();
    // Handles one request; false when the link must end.
    bool Handle(std::span<const std::uint8_t> request);
    bool Send(platform::rapi::wire::FrameBuilder& answer, std::span<const std::uint8_t> tail = {});
    bool SendFailure(platform::rapi::wire::Call call, DWORD error);

    // Remote handles of this link.
    std::uint32_t AddFile(HANDLE h);
    HANDLE File(std::uint32_t remote) const;
    std::uint32_t AddKey(HKEY k);
    HKEY Key(std::uint32_t remote) const;

    Handheld& handheld_;
    int fd_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    enum class Admission { Waiting, Greeted, Dropped };
    std::atomic<Admission> admission_{Admission::Waiting};
    // Platform ms of the link's last activity, and whether a request of the session's own is
    // being served (an agent call's host reports its own work through its phase).
    void Touch();
    std::atomic<std::uint64_t> lastActive_{0};
    std::atomic<bool> serving_{false};
    int linkHold_ = -1;  // the link lock held while the desktop's link is up
    std::unique_ptr<AgentHostClient> agents_;
    std::map<std::uint32_t, HANDLE> files_;
    std::map<std::uint32_t, HKEY> keys_;
    std::uint32_t nextHandle_ = 0x100;
};

}  // namespace emulator
