// A handheld in memory behind the desktop remote-API calls, for the unit tests of Setup's device
// link. It implements the calls the link makes (connection, agent calls, files, registry, version)
// with switches for the faults the link must survive: a cradle that is not plugged, an attempt
// that gives up, probes that fail, short or failed writes, files that cannot be deleted, answers
// of any shape. The end-to-end tests use the real link and the emulated handheld instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/rapi/rapi.h"

namespace fake_rapi {

// One agent call as the handheld saw it.
struct InvokeRecord {
    std::u16string module;
    std::u16string function;
    DWORD cbInput = 0;
    bool inputNull = true;
    std::size_t inputBlockSize = 0;  // LocalSize of the block that came with the call
    std::vector<BYTE> input;         // the cbInput bytes sent
    bool inputReleasedByLink = false;
};

// The answer an agent handler gives: a result and, when `hasAnswer`, a block of `answer` bytes
// (reported as `reportedSize` when that is set).
struct AgentAnswer {
    HRESULT hr = S_OK;
    bool hasAnswer = false;
    std::vector<BYTE> answer;
    std::optional<DWORD> reportedSize;
};
using AgentHandler = std::function<AgentAnswer(const InvokeRecord&)>;

struct Device {
    std::recursive_mutex lock;

    // Connection.
    std::atomic<bool> plugged{false};
    std::atomic<int> giveUps{0};  // the next waiting attempts end with initFailure
    std::atomic<HRESULT> initFailure{E_FAIL};
    std::atomic<int> initCalls{0};
    std::atomic<int> initsWaiting{0};
    // Real milliseconds an abandoned attempt takes to come back from CeRapiInit.
    std::atomic<int> abandonedReturnDelayMs{0};

    // Version probes: the next `failProbes` fail even when plugged; `probeHook` runs in each.
    std::atomic<int> failProbes{0};
    std::vector<DWORD> probeTicks;  // GetTickCount of every probe
    std::function<void()> probeHook;

    // Agent calls.
    AgentHandler handler;
    std::vector<InvokeRecord> invokes;

    // Files: upper-case path -> contents.
    std::map<std::u16string, std::vector<BYTE>> files;
    std::set<std::u16string> undeletable;  // upper-case paths
    std::vector<DWORD> writeSizes;         // bytes asked for by every CeWriteFile
    int shortWriteAt = -1;                 // this write (0-based) writes one byte less
    int failWriteAt = -1;                  // this write fails
    bool corruptReads = false;             // every read answers its first byte flipped
    bool failSetEnd = false;
    std::vector<std::string> calls;  // names of the file, registry and version calls
    std::vector<DWORD> createDispositions;

    // Registry: upper-case key path -> upper-case value name -> (type, data).
    std::map<std::u16string, std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>>> keys;
    std::set<std::u16string> stubbornValues;  // upper-case names whose writes do not hold
    int valueWrites = 0;

    // Runs at the start of every file, registry and version call with the call's name.
    std::function<void(const char*)> onCall;
};

// The one fake handheld of the test process; Reset() gives a fresh, unplugged one.
Device& D();
void Reset();

std::u16string Upper(std::u16string_view text);
std::vector<BYTE> FileBytes(std::u16string_view path);
bool FileExists(std::u16string_view path);
void PutFile(std::u16string_view path, std::vector<BYTE> bytes);

}  // namespace fake_rapi
