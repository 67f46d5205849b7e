/*
 * Serves one desktop link on its own thread. Serve reads frames from the socket and passes each to
 * Handle. Handle answers Hello, then makes the requested CE file, registry, version, power or
 * Invoke call and writes one answer frame. Until the peer greets, frames are capped at a
 * greeting's size and must arrive before kHelloWaitMs. After that, frames above kSmallFrameBytes
 * must claim room in the handheld's shared LinkFrames budget, which is returned after handling.
 * Handles opened for the peer get small remote numbers in files_ and keys_, and every one still
 * open is closed when the loop ends.
 */
#include "emulator/session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "emulator/handheld.h"
#include "emulator/link_limits.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace emulator {

using platform::rapi::wire::Call;
using platform::rapi::wire::FrameBuilder;
using platform::rapi::wire::FrameReader;

namespace {

// Remote handle answered when CreateFile fails.
constexpr std::uint32_t kInvalidRemote = 0xFFFFFFFFu;

// Folder ids of CeGetSpecialFolderPath that the handheld knows.
const char16_t* SpecialFolder(int id) {
    // Unknown ids give null, answered as ERROR_INVALID_PARAMETER with an empty path.
    switch (id) {
        case 2:
            return u"\\Windows\\Start Menu\\Programs";
        case 5:
            return u"\\My Documents";
        case 7:
            return u"\\Windows\\StartUp";
        case 0x0B:
            return u"\\Windows\\Start Menu";
        case 0x14:
            return u"\\Windows\\Fonts";
        default:
            return nullptr;
    }
}

bool IsPredefinedKey(std::uint32_t v) {
    // These four values pass through Key unchanged as raw HKEYs and are never stored in keys_;
    // RegCloseKey on them succeeds without closing anything.
    return v >= 0x80000000u && v <= 0x80000003u;
}

// A name as the wire counts it. One with a NUL inside would be cut short at the NUL by every call
// below (a delete of "victim<NUL>more" would delete "victim"), so it is refused whole.
bool WholeName(const std::u16string& name) {
    return name.find(u'\0') == std::u16string::npos;
}

}  // namespace

Session::Session(Handheld& handheld, int fd) : handheld_(handheld), fd_(fd) {}

// Shutdown wakes a blocked read so Join can finish; the descriptor is closed only after the thread
// is gone, so Serve never uses a closed fd.
Session::~Session() {
    Shutdown();
    Join();
    if (fd_ >= 0) ::close(fd_);
}

void Session::Start() {
    // The thread holds its own shared_ptr, so the session lives while Serve runs even if its owner
    // lets go; Start needs a session owned by a shared_ptr.
    auto self = shared_from_this();
    thread_ = std::thread([self] { self->Serve(); });
}

void Session::Shutdown() {
    // Set before the socket is shut down, so the loop and the invoke callback see it when the read
    // or the host wakes.
    stopping_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Session::DropIfNotGreeted() {
    Admission waiting = Admission::Waiting;
    // Only a session still Waiting can be dropped; racing with Hello, exactly one compare-exchange
    // wins, and Hello closes the link if the drop won.
    if (!admission_.compare_exchange_strong(waiting, Admission::Dropped)) return false;
    Shutdown();
    return true;
}

std::optional<std::uint64_t> Session::IdleMs(std::uint64_t now) const {
    // No idle time for a session that is not greeted or has finished; a call in progress counts as
    // busy (0).
    if (admission_ != Admission::Greeted || finished_) return std::nullopt;
    if (serving_) return 0;
    const std::uint64_t last = lastActive_.load();
    // A last-activity time later than `now` gives 0 instead of an unsigned wraparound.
    return now > last ? now - last : 0;
}

void Session::Touch() {
    lastActive_ = platform::PlatformMilliseconds();
}

void Session::Join() {
    // The thread cannot join itself, which happens when the last owner lets go on the session's
    // own thread.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Session::Serve() {
    std::vector<std::uint8_t> request;
    // The greeting deadline is fixed once, when serving starts.
    const auto helloBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloWaitMs);
    while (!stopping_) {
        platform::rapi::wire::ReadResult r;
        std::size_t claimed = 0;
        if (admission_ != Admission::Greeted) {
            // Not yet a desktop: a greeting's size, in time.
            r = platform::rapi::wire::ReadFrame(fd_, request, kHelloFrameBytes, [&] {
                return stopping_ || std::chrono::steady_clock::now() > helloBy;
            });
        } else {
            r = platform::rapi::wire::ReadFrame(
                fd_, request, platform::rapi::wire::kMaxFrame, nullptr, [&](std::size_t size) {
                    // Small frames are served without the shared budget; a larger one that cannot
                    // be claimed fails the read and closes the link.
                    if (size <= kSmallFrameBytes) return true;
                    if (!handheld_.LinkFrames().Claim(size)) {
                        std::fprintf(stderr,
                                     "handheld: a frame of %zu bytes does not fit beside the "
                                     "other links' frames; its link is closed\n",
                                     size);
                        return false;
                    }
                    // Remembered so the same size is released after handling.
                    claimed = size;
                    return true;
                });
        }
        bool goOn = r == platform::rapi::wire::ReadResult::Ok && !stopping_;
        if (goOn) {
            // Marks the session busy for IdleMs while Handle runs.
            serving_ = true;
            goOn = Handle(request);
            Touch();
            serving_ = false;
        }
        if (claimed) {
            // The buffer is freed before the claim is returned, so the budget never counts memory
            // that is still held.
            request = {};  // a large frame's buffer goes with it
            handheld_.LinkFrames().Release(claimed);
        }
        if (!goOn) break;
    }
    // The link is gone: everything it held goes with it.
    if (agents_) {
        // A stop requested from here kills the agents; a peer that left lets them close.
        if (stopping_)
            agents_->Kill();
        else
            agents_->Close();
    }
    for (auto& [remote, h] : files_) CloseHandle(h);
    files_.clear();
    for (auto& [remote, k] : keys_) RegCloseKey(k);
    keys_.clear();
    ::shutdown(fd_, SHUT_RDWR);
    if (linkHold_ >= 0) ::close(linkHold_);
    linkHold_ = -1;
    // Set last, so IdleMs reports the session finished only after all of its resources are gone.
    finished_ = true;
}

bool Session::Send(FrameBuilder& answer, std::span<const std::uint8_t> tail) {
    // Finish is told the tail's size so the header counts it; the tail is written after the built
    // part without being copied into the builder.
    return platform::rapi::wire::WriteFrame(fd_, answer.Finish(tail.size()), tail);
}

std::uint32_t Session::AddFile(HANDLE h) {
    // Files and keys share one counter stepping by 4, so a remote number names at most one handle
    // of either kind.
    std::uint32_t v = nextHandle_;
    nextHandle_ += 4;
    files_[v] = h;
    return v;
}

HANDLE Session::File(std::uint32_t remote) const {
    auto it = files_.find(remote);
    return it == files_.end() ? nullptr : it->second;
}

std::uint32_t Session::AddKey(HKEY k) {
    std::uint32_t v = nextHandle_;
    nextHandle_ += 4;
    keys_[v] = k;
    return v;
}

HKEY Session::Key(std::uint32_t remote) const {
    // Predefined roots are not stored in keys_; their numbers are the handle values themselves.
    if (IsPredefinedKey(remote)) return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(remote));
    auto it = keys_.find(remote);
    return it == keys_.end() ? nullptr : it->second;
}

// The answer of a failed call, in the call's own form: `error` is the error word (an injected
// failure is ERROR_GEN_FAILURE).
bool Session::SendFailure(Call call, DWORD error) {
    // Each failure answer has the same layout as the call's success answer, so the peer reads both
    // the same way.
    FrameBuilder b;
    switch (call) {
        case Call::CreateFile:
            b.u32(error).u32(kInvalidRemote);
            break;
        case Call::ReadFile:
            b.u32(error).u32(0).block({});
            break;
        case Call::WriteFile:
            b.u32(error).u32(0).u32(0);
            break;
        case Call::SetFilePointer:
            b.u32(error).u32(INVALID_SET_FILE_POINTER).u32(0);
            break;
        case Call::GetFileSize:
            b.u32(error).u32(INVALID_FILE_SIZE).u32(0);
            break;
        case Call::GetFileAttributes:
            b.u32(error).u32(INVALID_FILE_ATTRIBUTES);
            break;
        case Call::GetSpecialFolderPath:
            b.u32(error).wide(u"");
            break;
        case Call::GetVersionEx:
            b.u32(error).u32(0).u32(0).u32(0).u32(0).u32(0).wide(u"");
            break;
        case Call::GetSystemPowerStatusEx:
            b.u32(error).u32(0);
            // Nine zeros, one for each power field of the success answer.
            for (int i = 0; i < 9; ++i) b.u32(0);
            break;
        case Call::RegCreateKeyEx:
            b.u32(error).u32(0).u32(0);
            break;
        case Call::RegOpenKeyEx:
            b.u32(error).u32(0);
            break;
        case Call::RegQueryValueEx:
            b.u32(error).u32(0).u32(0).block({});
            break;
        case Call::RegSetValueEx:
        case Call::RegDeleteValue:
        case Call::RegDeleteKey:
        case Call::RegCloseKey:
            b.u32(error);
            break;
        case Call::Invoke:
            // Invoke answers an HRESULT rather than an error word, so E_FAIL stands in for
            // `error`.
            b.i32(E_FAIL).u32(0).block({});
            break;
        default:  // the calls answering {error, ok}
            b.u32(error).u32(0);
            break;
    }
    return Send(b);
}

bool Session::Handle(std::span<const std::uint8_t> request) {
    FrameReader in(request);
    // The header is a 16-bit call number followed by 16 bits that are read but unused.
    const auto call = static_cast<Call>(in.u16());
    in.u16();
    if (!in.ok()) return false;

    if (call == Call::Hello) {
        std::uint32_t version = in.u32();
        // A wrong version or a handheld not taking links closes the link instead of answering.
        if (!in.ok() || version != platform::rapi::wire::kVersion || !handheld_.Accepting())
            return false;
        Admission waiting = Admission::Waiting;
        if (!admission_.compare_exchange_strong(waiting, Admission::Greeted))
            return false;  // dropped for a newer peer before it greeted
        Touch();
        // The link is up for the handheld's processes (the sync port is the cradle's now).
        if (linkHold_ < 0) linkHold_ = StateFolder(handheld_.State().Dir()).HoldLink();
        FrameBuilder b;
        b.u32(platform::rapi::wire::kVersion).u32(0);
        return Send(b);
    }
    if (admission_ != Admission::Greeted)
        return false;  // a peer that did not greet first is no desktop of ours
    // Injected faults come before the arguments are parsed: a failure answers in the call's own
    // form, and an unplug pulls the cradle and closes the link.
    if (handheld_.Faults().TakeFailure(call)) return SendFailure(call, ERROR_GEN_FAILURE);
    if (handheld_.Faults().TakeUnplug(call)) {
        handheld_.PullCradle();
        return false;
    }

    switch (call) {
        case Call::CreateFile: {
            std::u16string name = in.wide();
            DWORD access = in.u32(), share = in.u32(), creation = in.u32(), flags = in.u32();
            if (!in.ok()) return false;
            if (!WholeName(name)) return SendFailure(call, ERROR_INVALID_NAME);
            HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, creation, flags, nullptr);
            DWORD error = GetLastError();
            FrameBuilder b;
            // A handle is stored only on success; a failure answers kInvalidRemote.
            b.u32(error).u32(h == INVALID_HANDLE_VALUE ? kInvalidRemote : AddFile(h));
            return Send(b);
        }
        case Call::ReadFile: {
            std::uint32_t remote = in.u32();
            DWORD toRead = in.u32();
            if (!in.ok()) return false;
            HANDLE h = File(remote);
            FrameBuilder b;
            if (!h) {
                b.u32(ERROR_INVALID_HANDLE).u32(0).block({});
                return Send(b);
            }
            // Reads at most what one frame can carry.
            toRead = std::min<DWORD>(toRead, platform::rapi::wire::kMaxFrame - 64);
            // Not cleared first: a large request on a short file costs only the bytes read.
            auto data = std::make_unique_for_overwrite<std::uint8_t[]>(toRead);
            DWORD got = 0;
            BOOL ok = ReadFile(h, data.get(), toRead, &got, nullptr);
            // The answer is error, ok flag, then a block sized to the bytes actually read.
            // Example: asking for 1 MB from a 10-byte file sends a 10-byte block.
            b.u32(ok ? 0 : GetLastError()).u32(ok ? 1 : 0).blockHeader(got);
            return Send(b, {data.get(), got});
        }
        case Call::WriteFile: {
            std::uint32_t remote = in.u32();
            auto data = in.block();
            if (!in.ok()) return false;
            HANDLE h = File(remote);
            FrameBuilder b;
            if (!h) {
                b.u32(ERROR_INVALID_HANDLE).u32(0).u32(0);
                return Send(b);
            }
            DWORD count = static_cast<DWORD>(data.size());
            // An injected short write halves the count (10 bytes become 5), so the peer sees fewer
            // bytes written and must send the rest.
            if (count > 1 && handheld_.Faults().TakeShortWrite()) count /= 2;
            DWORD written = 0;
            BOOL ok = WriteFile(h, data.data(), count, &written, nullptr);
            b.u32(ok ? 0 : GetLastError()).u32(ok ? 1 : 0).u32(written);
            return Send(b);
        }
        case Call::SetFilePointer: {
            std::uint32_t remote = in.u32();
            LONG distance = in.i32();
            bool hasHigh = in.u32() != 0;
            LONG high = in.i32();
            DWORD method = in.u32();
            if (!in.ok()) return false;
            HANDLE h = File(remote);
            FrameBuilder b;
            if (!h) {
                b.u32(ERROR_INVALID_HANDLE).u32(INVALID_SET_FILE_POINTER).i32(high);
                return Send(b);
            }
            // Cleared first because INVALID_SET_FILE_POINTER can be a valid low word when a high
            // part is used; only the error word tells success from failure.
            SetLastError(ERROR_SUCCESS);
            DWORD pos = SetFilePointer(h, distance, hasHigh ? &high : nullptr, method);
            // The high part is echoed only when the peer sent one.
            b.u32(GetLastError()).u32(pos).i32(hasHigh ? high : 0);
            return Send(b);
        }
        case Call::SetEndOfFile:
        case Call::CloseHandle: {
            std::uint32_t remote = in.u32();
            if (!in.ok()) return false;
            HANDLE h = File(remote);
            FrameBuilder b;
            if (!h) {
                b.u32(ERROR_INVALID_HANDLE).u32(0);
                return Send(b);
            }
            BOOL ok;
            if (call == Call::SetEndOfFile) {
                ok = SetEndOfFile(h);
            } else {
                ok = CloseHandle(h);
                // The entry is erased even if the close failed, so the remote number is dead
                // afterwards.
                files_.erase(remote);
            }
            b.u32(ok ? 0 : GetLastError()).u32(ok ? 1 : 0);
            return Send(b);
        }
        case Call::GetFileSize: {
            std::uint32_t remote = in.u32();
            if (!in.ok()) return false;
            HANDLE h = File(remote);
            FrameBuilder b;
            if (!h) {
                b.u32(ERROR_INVALID_HANDLE).u32(INVALID_FILE_SIZE).u32(0);
                return Send(b);
            }
            DWORD high = 0;
            DWORD low = GetFileSize(h, &high);
            b.u32(GetLastError()).u32(low).u32(high);
            return Send(b);
        }
        case Call::DeleteFile:
        case Call::CreateDirectory:
        case Call::RemoveDirectory: {
            std::u16string path = in.wide();
            if (!in.ok()) return false;
            if (!WholeName(path)) return SendFailure(call, ERROR_INVALID_NAME);
            BOOL ok = call == Call::DeleteFile        ? DeleteFileW(path.c_str())
                      : call == Call::CreateDirectory ? CreateDirectoryW(path.c_str(), nullptr)
                                                      : RemoveDirectoryW(path.c_str());
            FrameBuilder b;
            b.u32(ok ? 0 : GetLastError()).u32(ok ? 1 : 0);
            return Send(b);
        }
        case Call::GetFileAttributes: {
            std::u16string path = in.wide();
            if (!in.ok()) return false;
            if (!WholeName(path)) return SendFailure(call, ERROR_INVALID_NAME);
            DWORD attrs = GetFileAttributesW(path.c_str());
            FrameBuilder b;
            // The error word is read only when the attributes are INVALID_FILE_ATTRIBUTES.
            b.u32(attrs == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0).u32(attrs);
            return Send(b);
        }
        case Call::GetSpecialFolderPath: {
            int id = in.i32();
            if (!in.ok()) return false;
            const char16_t* path = SpecialFolder(id);
            FrameBuilder b;
            b.u32(path ? 0 : ERROR_INVALID_PARAMETER).wide(path ? path : u"");
            return Send(b);
        }
        case Call::GetVersionEx: {
            OSVERSIONINFO v{};
            v.dwOSVersionInfoSize = sizeof v;
            BOOL ok = GetVersionEx(&v);
            FrameBuilder b;
            b.u32(ok ? 0 : GetLastError()).u32(ok ? 1 : 0);
            b.u32(v.dwMajorVersion).u32(v.dwMinorVersion).u32(v.dwBuildNumber).u32(v.dwPlatformId);
            // The service-pack text is taken from its fixed 128-character slot.
            b.wide(platform::WideFromSlot(v.szCSDVersion, 128));
            return Send(b);
        }
        case Call::GetSystemPowerStatusEx: {
            // The request's word is read only to check that the frame holds it.
            in.u32();
            if (!in.ok()) return false;
            SYSTEM_POWER_STATUS_EX2 s{};
            DWORD n = GetSystemPowerStatusEx2(&s, sizeof s, TRUE);
            FrameBuilder b;
            b.u32(n ? 0 : GetLastError()).u32(n ? 1 : 0);
            b.u32(s.ACLineStatus).u32(s.BatteryFlag).u32(s.BatteryLifePercent);
            b.u32(s.BatteryLifeTime).u32(s.BatteryFullLifeTime);
            b.u32(s.BackupBatteryFlag).u32(s.BackupBatteryLifePercent);
            b.u32(s.BackupBatteryLifeTime).u32(s.BackupBatteryFullLifeTime);
            return Send(b);
        }
        case Call::RegCreateKeyEx: {
            std::uint32_t parent = in.u32();
            std::u16string sub = in.wide();
            DWORD options = in.u32();
            if (!in.ok()) return false;
            if (!WholeName(sub)) return SendFailure(call, ERROR_INVALID_NAME);
            HKEY key = Key(parent);
            HKEY result = nullptr;
            DWORD disposition = 0;
            // Keys are opened with KEY_ALL_ACCESS; a missing or unknown parent answers
            // ERROR_INVALID_HANDLE.
            LONG rc = key ? RegCreateKeyExW(key, sub.c_str(), 0, nullptr, options, KEY_ALL_ACCESS,
                                            nullptr, &result, &disposition)
                          : static_cast<LONG>(ERROR_INVALID_HANDLE);
            FrameBuilder b;
            b.u32(static_cast<std::uint32_t>(rc))
                .u32(rc == 0 ? AddKey(result) : 0)
                .u32(disposition);
            return Send(b);
        }
        case Call::RegOpenKeyEx: {
            std::uint32_t parent = in.u32();
            std::u16string sub = in.wide();
            if (!in.ok()) return false;
            if (!WholeName(sub)) return SendFailure(call, ERROR_INVALID_NAME);
            HKEY key = Key(parent);
            HKEY result = nullptr;
            LONG rc = key ? RegOpenKeyExW(key, sub.c_str(), 0, KEY_ALL_ACCESS, &result)
                          : static_cast<LONG>(ERROR_INVALID_HANDLE);
            FrameBuilder b;
            b.u32(static_cast<std::uint32_t>(rc)).u32(rc == 0 ? AddKey(result) : 0);
            return Send(b);
        }
        case Call::RegQueryValueEx: {
            std::uint32_t remote = in.u32();
            std::u16string name = in.wide();
            bool wantData = in.u32() != 0;
            DWORD size = in.u32();
            if (!in.ok()) return false;
            if (!WholeName(name)) return SendFailure(call, ERROR_INVALID_NAME);
            HKEY key = Key(remote);
            FrameBuilder b;
            if (!key) {
                b.u32(ERROR_INVALID_HANDLE).u32(0).u32(0).block({});
                return Send(b);
            }
            // The requested size is capped at 16 MiB before the buffer is allocated.
            size = std::min<DWORD>(size, 16u * 1024 * 1024);
            std::vector<std::uint8_t> data(wantData ? size : 0);
            DWORD type = 0;
            DWORD n = size;
            LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                       wantData ? data.data() : nullptr, &n);
            // Data goes back only on success, but the type and size are always sent, so a
            // too-small request still tells the peer the size it needs.
            bool sendData = wantData && rc == 0;
            b.u32(static_cast<std::uint32_t>(rc)).u32(type).u32(n);
            // At most `size` bytes are sent, even if the reported length is larger.
            b.block(sendData ? std::span<const std::uint8_t>(data.data(), std::min<DWORD>(n, size))
                             : std::span<const std::uint8_t>());
            return Send(b);
        }
        case Call::RegSetValueEx: {
            std::uint32_t remote = in.u32();
            std::u16string name = in.wide();
            DWORD type = in.u32();
            auto data = in.block();
            if (!in.ok()) return false;
            if (!WholeName(name)) return SendFailure(call, ERROR_INVALID_NAME);
            HKEY key = Key(remote);
            LONG rc = key ? RegSetValueExW(key, name.c_str(), 0, type, data.data(),
                                           static_cast<DWORD>(data.size()))
                          : static_cast<LONG>(ERROR_INVALID_HANDLE);
            FrameBuilder b;
            b.u32(static_cast<std::uint32_t>(rc));
            return Send(b);
        }
        case Call::RegDeleteValue:
        case Call::RegDeleteKey: {
            std::uint32_t remote = in.u32();
            std::u16string name = in.wide();
            if (!in.ok()) return false;
            if (!WholeName(name)) return SendFailure(call, ERROR_INVALID_NAME);
            HKEY key = Key(remote);
            LONG rc = !key                           ? static_cast<LONG>(ERROR_INVALID_HANDLE)
                      : call == Call::RegDeleteValue ? RegDeleteValueW(key, name.c_str())
                                                     : RegDeleteKeyW(key, name.c_str());
            FrameBuilder b;
            b.u32(static_cast<std::uint32_t>(rc));
            return Send(b);
        }
        case Call::RegCloseKey: {
            std::uint32_t remote = in.u32();
            if (!in.ok()) return false;
            LONG rc;
            // Closing a predefined root succeeds and leaves keys_ untouched.
            if (IsPredefinedKey(remote)) {
                rc = 0;
            } else if (HKEY key = Key(remote)) {
                rc = RegCloseKey(key);
                // Erased after closing, so the same remote number answers ERROR_INVALID_HANDLE
                // from then on.
                keys_.erase(remote);
            } else {
                rc = static_cast<LONG>(ERROR_INVALID_HANDLE);
            }
            FrameBuilder b;
            b.u32(static_cast<std::uint32_t>(rc));
            return Send(b);
        }
        case Call::Invoke: {
            // The agent host is made on the first Invoke and kept for the rest of the link; it is
            // given the socket itself.
            if (!agents_)
                agents_ =
                    std::make_unique<AgentHostClient>(handheld_.Program(), handheld_.State().Dir(),
                                                      fd_, handheld_.Faults().InvokeGateFd());
            // The host answers this call and the invokes that follow it, and hands the link back
            // with the first request that is not its own still unread.
            // While the host has the link, the link is busy only as long as the host works on
            // a call: a peer that made one call and fell silent is as idle as any other.
            serving_ = false;
            // While the host works, each poll keeps the activity time fresh; returning stopping_
            // lets the host give up when the session stops.
            auto outcome = agents_->Invoke(request, [this] {
                if (agents_->Working()) Touch();
                return stopping_.load();
            });
            serving_ = true;
            // Answered keeps the link open; any outcome except Failed closes it.
            if (outcome == InvokeOutcome::Answered) return true;
            if (outcome != InvokeOutcome::Failed) return false;
            // The export died (or never ran): the call fails, the handheld goes on.
            FrameBuilder b;
            b.i32(E_FAIL).u32(0).block({});
            return Send(b);
        }
        default:
            // Hello is handled above, so any other unknown call number ends the link.
            return false;  // not a call of this link: the peer is out of step
    }
}

}  // namespace emulator
