/*
 * Holds the process's handheld state folder and derives paths and records within a DeviceState.
 * The folder comes from SetStateDir if it was called, else from the ZELK_DEVICE_STATE environment
 * variable. Scripts are kept per program name, each with a transcript, and SettleScript turns a
 * finished run into a failure record, a script put back, or nothing. Storage cards live in a text
 * file of three lines per card. LoadCards parses it, SaveCards rewrites it through a temporary
 * file and a rename, and FileSystem mounts each card on the device root.
 */
#include "platform/ce/device_state.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/core/text.h"

namespace fs = std::filesystem;

namespace ce {
namespace {

std::mutex g_stateDirLock;
fs::path g_stateDir;
bool g_stateDirSet = false;

}  // namespace

// Once SetStateDir was called its path wins, even an empty one. Without it, an unset variable
// gives an empty path. The lock only guards the two globals.
fs::path StateDir() {
    {
        std::lock_guard<std::mutex> g(g_stateDirLock);
        if (g_stateDirSet) return g_stateDir;
    }
    const char* env = std::getenv("ZELK_DEVICE_STATE");
    return env ? fs::path(env) : fs::path();
}

void SetStateDir(const fs::path& dir) {
    std::lock_guard<std::mutex> g(g_stateDirLock);
    g_stateDir = dir;
    g_stateDirSet = true;
}

// Keys a script by the program's base name in upper case: "\Windows\app.exe" gives
// "<run>/scripts/APP.EXE.script", so any path or case of one program finds one file.
std::filesystem::path ScriptFileFor(const DeviceState& state, std::u16string_view program) {
    const auto slash = program.find_last_of(u"\\/");
    std::u16string name(slash == std::u16string_view::npos ? program : program.substr(slash + 1));
    return state.RunDir() / "scripts" / (platform::WideToUtf8(platform::ToUpper(name)) + ".script");
}

namespace {
constexpr char kScriptFailureName[] = "last-failure.txt";
}  // namespace

std::filesystem::path TranscriptFileFor(const std::filesystem::path& script) {
    return std::filesystem::path(script).replace_extension(".transcript");
}

std::filesystem::path ScriptFailureFile(const DeviceState& state) {
    // The program name is used only to reach the scripts folder; it never appears in the result.
    return ScriptFileFor(state, u"x").parent_path() / kScriptFailureName;
}

// Reads the transcript up to its first FAILED line; an "ok " line or "done" before that means the
// script ran. A failure is recorded and the taken copy removed. A script that never ran is renamed
// back unless a new script took its place. Otherwise the taken copy is removed.
void SettleScript(const std::filesystem::path& taken, const std::filesystem::path& script,
                  const std::filesystem::path& transcript, const std::string& program) {
    std::ifstream in(transcript);
    std::string line, failure;
    bool reached = false;
    while (std::getline(in, line)) {
        if (line.starts_with("FAILED")) {
            failure = line;
            break;
        }
        if (line.starts_with("ok ") || line == "done") reached = true;
    }
    in.close();
    std::error_code ec;
    if (!failure.empty()) {
        // Kept whole or not at all: written aside, then renamed over the last one.
        const auto file = script.parent_path() / kScriptFailureName;
        const auto temp = file.string() + ".new";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << program << ": " << failure << "\n";
        }
        std::filesystem::rename(temp, file, ec);
    } else if (!reached) {
        if (!std::filesystem::exists(script, ec)) {
            std::filesystem::rename(taken, script, ec);
            // The taken file is now the script again, so it must not be removed below.
            if (!ec) return;
        }
    }
    std::filesystem::remove(taken, ec);
}

platform::fs::DeviceRoot DeviceState::FileSystem() const {
    platform::fs::DeviceRoot root(FsRoot());
    // A read-only card is mounted read-only even when it also has a size.
    for (const StorageCard& card : LoadCards()) {
        if (card.readOnly)
            root.MountReadOnly(card.name, card.host);
        else if (card.capacity)
            root.MountLimited(card.name, card.host, *card.capacity);
        else
            root.Mount(card.name, card.host);
    }
    return root;
}

bool DeviceState::LoadCard(std::u16string* name, std::filesystem::path* host) const {
    // Reports only the first card of the file.
    const auto cards = LoadCards();
    if (cards.empty()) return false;
    *name = cards.front().name;
    *host = cards.front().host;
    return true;
}

std::vector<StorageCard> DeviceState::LoadCards() const {
    std::vector<StorageCard> cards;
    std::ifstream in(CardFile());
    std::string n, h, kind;
    // Each card takes three lines: its name, its host folder and its kind. Reading stops at the
    // first card whose name or host is empty; a missing kind line leaves the kind empty.
    while (std::getline(in, n) && std::getline(in, h)) {
        kind.clear();
        std::getline(in, kind);
        if (n.empty() || h.empty()) break;
        // The slot, then " ro" for a write-protected card or " size=BYTES" for one of limited
        // size.
        std::optional<std::uint64_t> capacity;
        // SaveCards writes " size=" after " ro", so it is cut first. "sd ro size=1024" gives
        // capacity 1024, then the kind "sd ro", then read-only with the kind "sd".
        if (const auto at = kind.find(" size="); at != std::string::npos) {
            capacity = std::strtoull(kind.c_str() + at + 6, nullptr, 10);
            kind.resize(at);
        }
        const bool readOnly = kind.ends_with(" ro");
        if (readOnly) kind.resize(kind.size() - 3);
        cards.push_back({platform::Utf8ToWide(n), h, kind, readOnly, capacity});
    }
    return cards;
}

bool DeviceState::SaveCards(const std::vector<StorageCard>& cards) const {
    std::error_code ec;
    // With the file gone, LoadCards finds no cards.
    if (cards.empty()) {
        std::filesystem::remove(CardFile(), ec);
        return !ec;
    }
    const auto tmp = CardFile().string() + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const StorageCard& card : cards)
            out << platform::WideToUtf8(card.name) << "\n"
                << card.host.string() << "\n"
                << card.kind << (card.readOnly ? " ro" : "")
                << (card.capacity ? " size=" + std::to_string(*card.capacity) : "") << "\n";
        // Checked before the stream closes, so a failed write never replaces the card file.
        if (!out) return false;
    }
    std::filesystem::rename(tmp, CardFile(), ec);
    return !ec;
}

}  // namespace ce
