#include "platform/rapi/rapi.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/process_state.h"
#include "platform/core/text.h"
#include "platform/core/unix_socket.h"
#include "platform/rapi/wire.h"

using platform::rapi::wire::Call;
using platform::rapi::wire::FrameBuilder;
using platform::rapi::wire::FrameReader;

namespace {

constexpr DWORD kInitPollStep = 200;  // platform ms between two connection attempts

// A connected socket, closed when the last user lets go of it: a call in flight keeps it open
// while another thread gives the link up (that thread only shuts it down, which wakes the call).
struct Socket {
    explicit Socket(int f) : fd(f) {}
    ~Socket() { ::close(fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    const int fd;
};

// The right to use the link for one call, held from a request until its answer. A waiter can
// give up after a while to see whether its thread is asked to stop. Made of a mutex and a
// condition variable rather than std::timed_mutex, whose timed lock (pthread_mutex_clocklock)
// the thread checkers do not follow, so they would see its unlock without its lock.
class CallGate {
public:
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        std::unique_lock<std::mutex> g(m_);
        if (!free_.wait_for(g, wait, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> g(m_);
        if (held_) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> g(m_);
            held_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable free_;
    bool held_ = false;
};

// The one link of this process. `socket` changes only under `stateLock`; a call holds `callLock`
// from its request until its answer, so calls from several threads never interleave on the socket.
struct Link {
    std::mutex stateLock;
    CallGate callLock;
    std::shared_ptr<Socket> socket;
    std::string endpoint;
    bool endpointSet = false;
    std::atomic<std::uint64_t> generation{0};  // bumped by CeRapiUninit: pending attempts give up
    std::atomic<DWORD> giveUp{INFINITE};
    bool giveUpSet = false;
    HRESULT linkError = platform::rapi::kLinkDown;
    // The threads of CeRapiInitEx's attempts, and the event of the latest attempt. CeRapiUninit
    // joins them: once it returns no thread runs this code any more, so a library that carries
    // it may be unloaded right after.
    std::vector<std::thread> attempts;
    int pendingAttempts = 0;  // attempts that have not written their result yet
    HANDLE initEvent = nullptr;
};

Link& L() {
    // Never destroyed: threads may still call at process exit.
    static Link* link = platform::KeepForProcess(new Link);
    return *link;
}

thread_local DWORD t_ceLastError = 0;

DWORD GiveUpFromEnvironment() {
    const char* text = std::getenv("ZELK_RAPI_INIT_GIVEUP_MS");
    if (!text || !*text) return INFINITE;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (end == text) return INFINITE;
    return static_cast<DWORD>(v);
}

DWORD GiveUp() {
    Link& l = L();
    {
        std::lock_guard<std::mutex> g(l.stateLock);
        if (l.giveUpSet) return l.giveUp.load();
    }
    return GiveUpFromEnvironment();
}

void CloseLinkLocked(Link& l, HRESULT why) {
    if (l.socket) ::shutdown(l.socket->fd, SHUT_RDWR);
    l.socket.reset();
    l.linkError = why;
}

void DropLink(const std::shared_ptr<Socket>& socket, HRESULT why) {
    Link& l = L();
    std::lock_guard<std::mutex> g(l.stateLock);
    if (l.socket == socket) CloseLinkLocked(l, why);
}

// Greets the handheld; false when it refused (its cradle is unplugged) or the link broke.
bool Hello(int fd, std::uint64_t generation) {
    FrameBuilder b(Call::Hello);
    b.u32(platform::rapi::wire::kVersion).u32(static_cast<std::uint32_t>(::getpid()));
    if (!platform::rapi::wire::WriteFrame(fd, b.Finish())) return false;
    std::vector<std::uint8_t> answer;
    auto stop = [generation] {
        return platform::ThreadStopRequested() || L().generation.load() != generation;
    };
    // The handheld answers at once; a handheld that neither answers nor closes within a few
    // seconds is taken as absent.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto stopOrLate = [&] { return stop() || std::chrono::steady_clock::now() > deadline; };
    if (platform::rapi::wire::ReadFrame(fd, answer, 64, stopOrLate) !=
        platform::rapi::wire::ReadResult::Ok)
        return false;
    FrameReader r(answer);
    std::uint32_t version = r.u32();
    std::uint32_t status = r.u32();
    return r.ok() && version == platform::rapi::wire::kVersion && status == 0;
}

// True when the idle link is still up (no pending data, no hang-up).
bool IdleLinkAlive(int fd) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    return n == 0;
}

// Reads one answer from the link; anything but Ok puts the link out of step.
using AnswerReader =
    std::function<platform::rapi::wire::ReadResult(int fd, const std::function<bool()>& stop)>;

// One request and its answer, read by `read`. False when there is no link or it broke (the link
// is then down and CeRapiGetError tells so).
bool Transact(FrameBuilder& request, std::span<const std::uint8_t> tail, const AnswerReader& read,
              std::shared_ptr<Socket>& used) {
    Link& l = L();
    // Wait for the link, but let an abandoned thread leave.
    while (!l.callLock.try_lock_for(std::chrono::milliseconds(20))) {
        if (platform::ThreadStopRequested()) {
            t_ceLastError = ERROR_DEVICE_NOT_CONNECTED;
            return false;
        }
    }
    std::unique_lock<CallGate> call(l.callLock, std::adopt_lock);
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard<std::mutex> g(l.stateLock);
        socket = l.socket;
    }
    used = socket;
    if (!socket) {
        t_ceLastError = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    const int fd = socket->fd;
    if (!platform::rapi::wire::WriteFrame(fd, request.Finish(tail.size()), tail)) {
        DropLink(socket, platform::rapi::kLinkDown);
        t_ceLastError = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    if (read(fd, [] { return platform::ThreadStopRequested(); }) !=
        platform::rapi::wire::ReadResult::Ok) {
        // The answer stream is out of step (or gone): nothing more can travel on this link.
        DropLink(socket, platform::rapi::kLinkDown);
        t_ceLastError = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    return true;
}

// The answer of a call and the link it came over.
struct Answer {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<Socket> socket;
};

// Runs a call; false when the link failed.
bool Run(FrameBuilder& request, Answer& a, std::span<const std::uint8_t> tail = {}) {
    auto read = [&a](int fd, const std::function<bool()>& stop) {
        return platform::rapi::wire::ReadFrame(fd, a.bytes, platform::rapi::wire::kMaxFrame, stop);
    };
    return Transact(request, tail, read, a.socket);
}

// The answer of an agent call: its result and its answer block, which the caller owns.
struct InvokeAnswer {
    HRESULT hr = E_FAIL;
    bool hasOutput = false;
    BYTE* block = nullptr;  // a LocalAlloc block, or null
    DWORD size = 0;
};

// Reads an agent call's answer (i32 result, u32 has-answer, the answer as a block) with the
// block's bytes straight into the LocalAlloc block the caller gets, so a large answer (a flash
// read's) is not copied once more on the desktop. Bytes behind the block are read and dropped.
// The block is made at the size the head claims (within the wire's limit); untouched, its memory
// costs nothing until the bytes come.
platform::rapi::wire::ReadResult ReadInvokeAnswer(int fd, const std::function<bool()>& stop,
                                                  InvokeAnswer& out) {
    using platform::rapi::wire::ReadResult;
    // The answer is not there yet: the request has only just gone out.
    if (!platform::rapi::wire::WaitReadable(fd, stop)) return ReadResult::Stopped;
    std::uint8_t head[16];
    ReadResult r = platform::rapi::wire::ReadBytes(fd, head, stop, false);
    if (r != ReadResult::Ok) return r;
    const std::uint32_t length = le::Get32(head);
    const std::uint32_t size = le::Get32(head + 12);
    if (length > platform::rapi::wire::kMaxFrame) return ReadResult::TooLarge;
    if (length < 12 || size > length - 12) return ReadResult::Error;  // not an answer of this call
    out.hr = static_cast<HRESULT>(le::Get32(head + 4));
    out.hasOutput = le::Get32(head + 8) != 0;
    if (out.hasOutput) {
        out.block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size));
        if (!out.block) {
            // No room for the answer: the call fails, and the link stays in step.
            out.hr = E_OUTOFMEMORY;
            out.hasOutput = false;
        } else {
            out.size = size;
            r = platform::rapi::wire::ReadBytes(fd, {out.block, size}, stop, true);
            if (r != ReadResult::Ok) {
                LocalFree(out.block);
                out.block = nullptr;
                return r;
            }
        }
    }
    // What is left of the frame (an answer block not taken, bytes behind it) is read and dropped.
    std::uint64_t left = std::uint64_t{length} - 12 - (out.block ? size : 0);
    std::uint8_t drop[4096];
    while (left > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof drop));
        r = platform::rapi::wire::ReadBytes(fd, {drop, piece}, stop, true);
        if (r != ReadResult::Ok) {
            LocalFree(out.block);
            out.block = nullptr;
            return r;
        }
        left -= piece;
    }
    return ReadResult::Ok;
}

HANDLE ToHandle(std::uint32_t v) {
    if (v == 0xFFFFFFFFu) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(v));
}

std::uint32_t FromHandle(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h));
}

std::uint32_t FromKey(HKEY k) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(k));
}
HKEY ToKey(std::uint32_t v) {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(v));
}

std::u16string_view Wide(LPCWSTR s) {
    return s ? std::u16string_view(s, wcslen16(s)) : std::u16string_view();
}

// Reads the error word that every answer starts with and keeps it for CeGetLastError.
DWORD TakeError(FrameReader& r) {
    DWORD e = r.u32();
    t_ceLastError = e;
    return e;
}

// A malformed answer: the link it came over cannot be trusted any longer (a link made since then
// is left alone).
void Malformed(const Answer& a) {
    DropLink(a.socket, platform::rapi::kLinkDown);
    t_ceLastError = ERROR_DEVICE_NOT_CONNECTED;
}

BOOL SimpleBool(FrameBuilder& b) {
    Answer a;
    if (!Run(b, a)) return FALSE;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t ok = r.u32();
    if (!r.ok()) return Malformed(a), FALSE;
    return ok ? TRUE : FALSE;
}

LONG SimpleRegResult(FrameBuilder& b) {
    Answer a;
    if (!Run(b, a)) return static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
    FrameReader r(a.bytes);
    LONG result = static_cast<LONG>(TakeError(r));
    if (!r.ok()) return Malformed(a), static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
    return result;
}

}  // namespace

// --- Connection ----------------------------------------------------------------------------------

namespace {

// One connection attempt, given up when CeRapiUninit comes after `generation` was current.
HRESULT InitAttempt(std::uint64_t generation) {
    Link& l = L();
    const DWORD giveUp = GiveUp();
    const DWORD start = GetTickCount();
    for (;;) {
        if (platform::ThreadStopRequested() || l.generation.load() != generation) return E_FAIL;
        {
            std::lock_guard<std::mutex> g(l.stateLock);
            if (l.socket) {
                // Already connected: make sure the idle link has not gone meanwhile.
                std::unique_lock<CallGate> call(l.callLock, std::try_to_lock);
                if (!call.owns_lock() || IdleLinkAlive(l.socket->fd)) return S_OK;
                CloseLinkLocked(l, platform::rapi::kLinkDown);
            }
        }
        int fd = platform::ConnectUnixSocket(platform::rapi::Endpoint());
        if (fd >= 0) {
            if (Hello(fd, generation)) {
                std::lock_guard<std::mutex> g(l.stateLock);
                if (l.generation.load() != generation) {
                    ::close(fd);
                    return E_FAIL;
                }
                if (l.socket) {
                    ::close(fd);  // another thread connected meanwhile
                } else {
                    l.socket = std::make_shared<Socket>(fd);
                    l.linkError = S_OK;
                }
                return S_OK;
            }
            ::close(fd);
        }
        if (giveUp != INFINITE && GetTickCount() - start >= giveUp) return E_FAIL;
        DWORD step = kInitPollStep;
        if (giveUp != INFINITE) {
            DWORD spent = GetTickCount() - start;
            if (giveUp - spent < step) step = giveUp - spent;
        }
        // Sleep in short steps so that CeRapiUninit and an abandoned thread end the wait soon.
        const DWORD until = GetTickCount() + step;
        while (static_cast<LONG>(until - GetTickCount()) > 0) {
            if (platform::ThreadStopRequested() || l.generation.load() != generation) return E_FAIL;
            DWORD left = until - GetTickCount();
            std::this_thread::sleep_for(
                std::min(platform::RealDuration(left), std::chrono::nanoseconds(20'000'000)));
        }
    }
}

}  // namespace

HRESULT CeRapiInit() {
    return InitAttempt(L().generation.load());
}

HRESULT CeRapiInitEx(RAPIINIT* init) {
    if (!init || init->cbSize < sizeof(RAPIINIT)) return E_INVALIDARG;
    Link& l = L();
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) return E_FAIL;
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> g(l.stateLock);
        // Attempts that have all written their result are about to end: joined below.
        if (l.pendingAttempts == 0) ended.swap(l.attempts);
        if (l.initEvent) CloseHandle(l.initEvent);
        l.initEvent = done;
        ++l.pendingAttempts;
    }
    for (auto& t : ended) t.join();
    init->heRapiInit = done;
    init->hrRapiInit = platform::rapi::kPending;
    // Taken now: a CeRapiUninit that follows this call ends the attempt, even one that comes
    // before the attempt's thread got going.
    const std::uint64_t generation = l.generation.load();
    // The attempt writes its result into the caller's record, so CeRapiUninit waits for it to end
    // before it returns (the caller may drop the record right after).
    RAPIINIT* target = init;
    std::lock_guard<std::mutex> g(l.stateLock);
    try {
        l.attempts.emplace_back([target, done, generation] {
            HRESULT hr = InitAttempt(generation);
            Link& link = L();
            std::lock_guard<std::mutex> state(link.stateLock);
            target->hrRapiInit = hr;
            SetEvent(done);
            --link.pendingAttempts;
        });
    } catch (...) {  // no thread could be made
        --l.pendingAttempts;
        init->hrRapiInit = E_FAIL;
        SetEvent(done);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CeRapiUninit() {
    Link& l = L();
    l.generation.fetch_add(1);
    std::vector<std::thread> attempts;
    {
        std::lock_guard<std::mutex> g(l.stateLock);
        CloseLinkLocked(l, platform::rapi::kLinkDown);
        attempts.swap(l.attempts);
    }
    // Each attempt sees the new generation within a few milliseconds and ends.
    for (auto& t : attempts) t.join();
    std::lock_guard<std::mutex> g(l.stateLock);
    if (l.initEvent) {
        CloseHandle(l.initEvent);
        l.initEvent = nullptr;
    }
    return S_OK;
}

HRESULT CeRapiGetError() {
    Link& l = L();
    std::lock_guard<std::mutex> g(l.stateLock);
    return l.socket ? S_OK : l.linkError;
}

DWORD CeGetLastError() {
    return t_ceLastError;
}

// --- Agent calls
// -----------------------------------------------------------------------------------

HRESULT CeRapiInvoke(LPCWSTR dllPath, LPCWSTR functionName, DWORD cbInput, BYTE* pInput,
                     DWORD* pcbOutput, BYTE** ppOutput, IRAPIStream** ppIRAPIStream, DWORD) {
    // The input block is ours from here on, whatever happens.
    std::vector<std::uint8_t> input;
    bool hasInput = pInput != nullptr;
    bool inputOk = true;
    if (pInput) {
        if (cbInput > 0 && IsBadReadPtr(pInput, cbInput)) {
            inputOk = false;  // not a block of that size: do not read it
        } else {
            input.assign(pInput, pInput + cbInput);
        }
        LocalFree(pInput);
    }
    if (pcbOutput) *pcbOutput = 0;
    if (ppOutput) *ppOutput = nullptr;
    if (ppIRAPIStream) *ppIRAPIStream = nullptr;
    if (!inputOk || !dllPath || !functionName ||
        input.size() > platform::rapi::wire::kMaxFrame - 1024)
        return E_INVALIDARG;

    FrameBuilder b(Call::Invoke);
    b.wide(Wide(dllPath)).wide(Wide(functionName)).u32(hasInput ? 1 : 0);
    b.blockHeader(static_cast<std::uint32_t>(input.size()));
    InvokeAnswer answer;
    std::shared_ptr<Socket> socket;
    auto read = [&answer](int fd, const std::function<bool()>& stop) {
        return ReadInvokeAnswer(fd, stop, answer);
    };
    if (!Transact(b, input, read, socket)) return platform::rapi::kLinkDown;
    if (answer.hasOutput) {
        if (!ppOutput || !pcbOutput) {
            LocalFree(answer.block);  // nowhere to put it: dropped here
            return answer.hr;
        }
        *ppOutput = answer.block;
        *pcbOutput = answer.size;
    }
    return answer.hr;
}

HRESULT CeRapiFreeBuffer(LPVOID buffer) {
    if (!buffer) return S_OK;
    return LocalFree(buffer) == nullptr ? S_OK : E_INVALIDARG;
}

// --- Files and folders
// -------------------------------------------------------------------------------

HANDLE CeCreateFile(LPCWSTR fileName, DWORD access, DWORD shareMode, void*, DWORD creation,
                    DWORD flags, HANDLE) {
    FrameBuilder b(Call::CreateFile);
    b.wide(Wide(fileName)).u32(access).u32(shareMode).u32(creation).u32(flags);
    Answer a;
    if (!Run(b, a)) return INVALID_HANDLE_VALUE;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t h = r.u32();
    if (!r.ok()) return Malformed(a), INVALID_HANDLE_VALUE;
    return ToHandle(h);
}

BOOL CeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void*) {
    if (read) *read = 0;
    if (!buffer && toRead > 0) {
        t_ceLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    FrameBuilder b(Call::ReadFile);
    b.u32(FromHandle(file)).u32(toRead);
    Answer a;
    if (!Run(b, a)) return FALSE;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t ok = r.u32();
    auto data = r.block();
    if (!r.ok() || data.size() > toRead) return Malformed(a), FALSE;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    if (read) *read = static_cast<DWORD>(data.size());
    return ok ? TRUE : FALSE;
}

BOOL CeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, void*) {
    if (written) *written = 0;
    if (!buffer && toWrite > 0) {
        t_ceLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (toWrite > platform::rapi::wire::kMaxFrame - 1024) {
        t_ceLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    FrameBuilder b(Call::WriteFile);
    b.u32(FromHandle(file)).blockHeader(toWrite);
    Answer a;
    if (!Run(b, a, {static_cast<const std::uint8_t*>(buffer), toWrite})) return FALSE;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t ok = r.u32();
    std::uint32_t n = r.u32();
    if (!r.ok() || n > toWrite) return Malformed(a), FALSE;
    if (written) *written = n;
    return ok ? TRUE : FALSE;
}

DWORD CeSetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    FrameBuilder b(Call::SetFilePointer);
    b.u32(FromHandle(file))
        .i32(distance)
        .u32(distanceHigh ? 1 : 0)
        .i32(distanceHigh ? *distanceHigh : 0);
    b.u32(moveMethod);
    Answer a;
    if (!Run(b, a)) return INVALID_SET_FILE_POINTER;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t low = r.u32();
    std::int32_t high = r.i32();
    if (!r.ok()) return Malformed(a), INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = high;
    return low;
}

BOOL CeSetEndOfFile(HANDLE file) {
    FrameBuilder b(Call::SetEndOfFile);
    b.u32(FromHandle(file));
    return SimpleBool(b);
}

DWORD CeGetFileSize(HANDLE file, DWORD* sizeHigh) {
    FrameBuilder b(Call::GetFileSize);
    b.u32(FromHandle(file));
    Answer a;
    if (!Run(b, a)) return INVALID_FILE_SIZE;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t low = r.u32();
    std::uint32_t high = r.u32();
    if (!r.ok()) return Malformed(a), INVALID_FILE_SIZE;
    if (sizeHigh) *sizeHigh = high;
    return low;
}

BOOL CeCloseHandle(HANDLE object) {
    FrameBuilder b(Call::CloseHandle);
    b.u32(FromHandle(object));
    return SimpleBool(b);
}

BOOL CeDeleteFile(LPCWSTR fileName) {
    FrameBuilder b(Call::DeleteFile);
    b.wide(Wide(fileName));
    return SimpleBool(b);
}

DWORD CeGetFileAttributes(LPCWSTR fileName) {
    FrameBuilder b(Call::GetFileAttributes);
    b.wide(Wide(fileName));
    Answer a;
    if (!Run(b, a)) return INVALID_FILE_ATTRIBUTES;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t attrs = r.u32();
    if (!r.ok()) return Malformed(a), INVALID_FILE_ATTRIBUTES;
    return attrs;
}

BOOL CeCreateDirectory(LPCWSTR path, void*) {
    FrameBuilder b(Call::CreateDirectory);
    b.wide(Wide(path));
    return SimpleBool(b);
}

BOOL CeRemoveDirectory(LPCWSTR path) {
    FrameBuilder b(Call::RemoveDirectory);
    b.wide(Wide(path));
    return SimpleBool(b);
}

DWORD CeGetSpecialFolderPath(int folder, DWORD bufferLength, LPWSTR buffer) {
    FrameBuilder b(Call::GetSpecialFolderPath);
    b.i32(folder);
    Answer a;
    if (!Run(b, a)) return 0;
    FrameReader r(a.bytes);
    TakeError(r);
    std::u16string path = r.wide();
    if (!r.ok()) return Malformed(a), 0;
    if (path.empty()) return 0;
    if (!buffer || bufferLength <= path.size()) {
        t_ceLastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(buffer, path.data(), path.size() * sizeof(WCHAR));
    buffer[path.size()] = u'\0';
    return static_cast<DWORD>(path.size());
}

// --- System --------------------------------------------------------------------------------------

BOOL CeGetVersionEx(CEOSVERSIONINFO* info) {
    if (!info) {
        t_ceLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    FrameBuilder b(Call::GetVersionEx);
    Answer a;
    if (!Run(b, a)) return FALSE;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t ok = r.u32();
    std::uint32_t major = r.u32(), minor = r.u32(), build = r.u32(), platformId = r.u32();
    std::u16string csd = r.wide();
    if (!r.ok()) return Malformed(a), FALSE;
    if (!ok) return FALSE;
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = build;
    info->dwPlatformId = platformId;
    platform::CopyWideToSlot(info->szCSDVersion, 128, csd);
    return TRUE;
}

BOOL CeGetSystemPowerStatusEx(SYSTEM_POWER_STATUS_EX* status, BOOL update) {
    if (!status) {
        t_ceLastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    FrameBuilder b(Call::GetSystemPowerStatusEx);
    b.u32(update ? 1 : 0);
    Answer a;
    if (!Run(b, a)) return FALSE;
    FrameReader r(a.bytes);
    TakeError(r);
    std::uint32_t ok = r.u32();
    SYSTEM_POWER_STATUS_EX s{};
    s.ACLineStatus = static_cast<BYTE>(r.u32());
    s.BatteryFlag = static_cast<BYTE>(r.u32());
    s.BatteryLifePercent = static_cast<BYTE>(r.u32());
    s.BatteryLifeTime = r.u32();
    s.BatteryFullLifeTime = r.u32();
    s.BackupBatteryFlag = static_cast<BYTE>(r.u32());
    s.BackupBatteryLifePercent = static_cast<BYTE>(r.u32());
    s.BackupBatteryLifeTime = r.u32();
    s.BackupBatteryFullLifeTime = r.u32();
    if (!r.ok()) return Malformed(a), FALSE;
    if (!ok) return FALSE;
    *status = s;
    return TRUE;
}

// --- Registry
// --------------------------------------------------------------------------------------

LONG CeRegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM, void*,
                      PHKEY result, DWORD* disposition) {
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    FrameBuilder b(Call::RegCreateKeyEx);
    b.u32(FromKey(key)).wide(Wide(subKey)).u32(options);
    Answer a;
    if (!Run(b, a)) return static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
    FrameReader r(a.bytes);
    LONG rc = static_cast<LONG>(TakeError(r));
    std::uint32_t k = r.u32();
    std::uint32_t disp = r.u32();
    if (!r.ok()) return Malformed(a), static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
    if (rc == static_cast<LONG>(ERROR_SUCCESS)) {
        *result = ToKey(k);
        if (disposition) *disposition = disp;
    }
    return rc;
}

LONG CeRegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    FrameBuilder b(Call::RegOpenKeyEx);
    b.u32(FromKey(key)).wide(Wide(subKey));
    Answer a;
    if (!Run(b, a)) return static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
    FrameReader r(a.bytes);
    LONG rc = static_cast<LONG>(TakeError(r));
    std::uint32_t k = r.u32();
    if (!r.ok()) return Malformed(a), static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
    if (rc == static_cast<LONG>(ERROR_SUCCESS)) *result = ToKey(k);
    return rc;
}

LONG CeRegQueryValueEx(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    if (data && !size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    FrameBuilder b(Call::RegQueryValueEx);
    b.u32(FromKey(key)).wide(Wide(name)).u32(data ? 1 : 0).u32(size ? *size : 0);
    Answer a;
    if (!Run(b, a)) return static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
    FrameReader r(a.bytes);
    LONG rc = static_cast<LONG>(TakeError(r));
    std::uint32_t t = r.u32();
    std::uint32_t n = r.u32();
    auto bytes = r.block();
    if (!r.ok()) return Malformed(a), static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
    if (rc == static_cast<LONG>(ERROR_SUCCESS) || rc == static_cast<LONG>(ERROR_MORE_DATA)) {
        if (type) *type = t;
        if (data && rc == static_cast<LONG>(ERROR_SUCCESS)) {
            if (bytes.size() > *size)
                return Malformed(a), static_cast<LONG>(ERROR_DEVICE_NOT_CONNECTED);
            if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        }
        if (size) *size = n;
    }
    return rc;
}

LONG CeRegSetValueEx(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size > 0) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    FrameBuilder b(Call::RegSetValueEx);
    b.u32(FromKey(key)).wide(Wide(name)).u32(type).block({data, data ? size : 0});
    return SimpleRegResult(b);
}

LONG CeRegDeleteValue(HKEY key, LPCWSTR name) {
    FrameBuilder b(Call::RegDeleteValue);
    b.u32(FromKey(key)).wide(Wide(name));
    return SimpleRegResult(b);
}

LONG CeRegDeleteKey(HKEY key, LPCWSTR subKey) {
    FrameBuilder b(Call::RegDeleteKey);
    b.u32(FromKey(key)).wide(Wide(subKey));
    return SimpleRegResult(b);
}

LONG CeRegCloseKey(HKEY key) {
    FrameBuilder b(Call::RegCloseKey);
    b.u32(FromKey(key));
    return SimpleRegResult(b);
}

// --- Endpoint ------------------------------------------------------------------------------------

namespace platform::rapi {

std::string Endpoint() {
    Link& l = L();
    {
        std::lock_guard<std::mutex> g(l.stateLock);
        if (l.endpointSet) return l.endpoint;
    }
    const char* env = std::getenv("ZELK_RAPI_SOCKET");
    return env ? env : "";
}

void SetEndpoint(const std::string& socketPath) {
    Link& l = L();
    std::lock_guard<std::mutex> g(l.stateLock);
    l.endpoint = socketPath;
    l.endpointSet = true;
}

void SetInitGiveUp(DWORD platformMilliseconds) {
    Link& l = L();
    std::lock_guard<std::mutex> g(l.stateLock);
    l.giveUp = platformMilliseconds;
    l.giveUpSet = true;
}

bool Connected() {
    Link& l = L();
    std::lock_guard<std::mutex> g(l.stateLock);
    return l.socket != nullptr;
}

}  // namespace platform::rapi
