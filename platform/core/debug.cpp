/*
 * Keeps the process's trace lines in one locked, process-lifetime queue; the wide call converts to
 * UTF-8 and goes through the narrow one, and the platform calls read, search or clear that same
 * queue.
 */
#include "platform/core/debug.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/core/process_state.h"
#include "platform/core/text.h"
#include "platform/core/types.h"

namespace {

struct Trace {
    std::mutex lock;
    std::deque<std::string> lines;
    // Read once, when the queue is first made; setting the variable later changes nothing.
    bool echo = std::getenv("PLATFORM_DEBUG_OUTPUT") != nullptr;
};

Trace& T() {
    static Trace* t = platform::KeepForProcess(new Trace);
    return *t;
}

constexpr std::size_t kKeep = 4096;

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    Trace& t = T();
    std::lock_guard<std::mutex> g(t.lock);
    t.lines.emplace_back(text);
    // Dropping the oldest line once the queue passes kKeep holds it at 4096 lines.
    if (t.lines.size() > kKeep) t.lines.pop_front();
    if (t.echo) std::fputs(text, stderr);
}

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    OutputDebugStringA(platform::WideToUtf8(text).c_str());
}

namespace platform {

std::vector<std::string> DebugOutput() {
    std::lock_guard<std::mutex> g(T().lock);
    return {T().lines.begin(), T().lines.end()};
}

void ClearDebugOutput() {
    std::lock_guard<std::mutex> g(T().lock);
    T().lines.clear();
}

bool DebugOutputContains(const std::string& text) {
    std::lock_guard<std::mutex> g(T().lock);
    for (const auto& l : T().lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace platform
