/*
 * Parses the words of a `bt` control command, applies each change to the Bluetooth state file
 * through bt::Modify under that file's lock, and answers with the whole state as Status prints it,
 * read back from the file. Malformed commands get a usage error; refusals and storage failures get
 * an "error bt:" line. The tray command also asks the shell's tray window, by a message with a
 * time limit, to act, and fails when that brings no confirmation.
 */
#include "emulator/bluetooth/bt_control.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "emulator/bluetooth/bt_state.h"
#include "emulator/bluetooth/bt_tray.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/ui.h"

namespace emulator {
namespace {

// How long TellShellTray waits for the shell's answer, in milliseconds.
constexpr int kShellLimitMs = 5000;

const char kUsage[] =
    "error usage: bt status | radio on|off | tray on|off | address HEX | peer add ADDR [spp "
    "echo|silent|garbled|refuse|drop] | peer remove ADDR | fail local|inquiry [N] | fail clear | "
    "com N | hold on|off";

std::string OnOff(bool on) {
    return on ? "on" : "off";
}

std::string Count(unsigned n) {
    return n == bt::kAlways ? "always" : std::to_string(n);
}

// Only the whole text as a decimal in [low, high] is taken: "12x", "" and "-1" give nothing, as
// does "0" when low is 1.
std::optional<unsigned> Number(const std::string& text, unsigned low, unsigned high) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string Status(const bt::State& s) {
    // Peers in their stored order, as address:service joined by commas, or "none" when the list is
    // empty.
    std::string peers;
    for (const bt::Peer& p : s.peers) {
        if (!peers.empty()) peers += ",";
        peers += bt::AddressText(p.address) + ":" + std::string(bt::SppName(p.spp));
    }
    return "ok radio=" + OnOff(s.radio) + " tray=" + OnOff(s.tray) +
           " address=" + bt::AddressText(s.address) + " com=" + std::to_string(s.com) +
           " hold=" + OnOff(s.hold) + " fail_local=" + Count(s.failLocal) +
           " fail_inquiry=" + Count(s.failInquiry) + " peers=" + (peers.empty() ? "none" : peers) +
           " tray_status=" + std::to_string(s.trayStatus) + " tray_on=" + std::to_string(s.trayOn) +
           " tray_off=" + std::to_string(s.trayOff) + " inquiries=" + std::to_string(s.inquiries) +
           " refused=" + std::to_string(s.refused) +
           " spp_received=" + std::to_string(s.sppReceived);
}

// The tray window lives in the shell: it is told, and answers once it has acted.
bool TellShellTray(bool on) {
    // Fails when no window of that class exists, when the message gets no answer within
    // kShellLimitMs, or when the answer is anything but 1.
    HWND bar = FindWindowW(u"menu_worker", nullptr);
    LRESULT done = 0;
    return bar && ui::SendWithin(bar, bt::kBtTray, on ? 1 : 0, 0, kShellLimitMs, &done) &&
           done == 1;
}

std::string Change(const StateFolder& state, const std::function<bool(bt::State&)>& change,
                   std::string* refusal = nullptr) {
    // A change that returns false stores nothing, yet Modify still succeeds, so a refusal the
    // change left in `refusal` becomes the answer instead of the status.
    std::string why;
    if (!bt::Modify(state.Dir(), change, &why)) return "error bt: " + why;
    if (refusal && !refusal->empty()) return *refusal;
    return Status(bt::Load(state.Dir()));
}

}  // namespace

std::optional<std::string> BluetoothCommand(const StateFolder& state,
                                            const std::vector<std::string>& w) {
    // No result means the words were not a bt command; every bt command, even a malformed one,
    // gets an answer.
    if (w.empty() || w[0] != "bt") return std::nullopt;
    if (w.size() < 2) return kUsage;
    const std::string& what = w[1];
    const auto onOff = [&]() -> std::optional<bool> {
        if (w.size() != 3 || (w[2] != "on" && w[2] != "off")) return std::nullopt;
        return w[2] == "on";
    };
    if (what == "status") {
        if (w.size() != 2) return std::string("error usage: bt status");
        return Status(bt::Load(state.Dir()));
    }
    if (what == "radio" || what == "hold") {
        const auto on = onOff();
        if (!on) return "error usage: bt " + what + " on|off";
        return Change(state, [&](bt::State& s) {
            (what == "radio" ? s.radio : s.hold) = *on;
            return true;
        });
    }
    if (what == "tray") {
        const auto on = onOff();
        if (!on) return std::string("error usage: bt tray on|off");
        std::string answer = Change(state, [&](bt::State& s) {
            s.tray = *on;
            return true;
        });
        // The tray setting is stored before the shell is told; when the shell does not confirm,
        // the error is returned and the stored value stays.
        if (answer.starts_with("error")) return answer;
        if (!TellShellTray(*on)) return std::string("error bt: the shell did not answer");
        return answer;
    }
    if (what == "address") {
        // ParseAddress takes 12 hexadecimal digits, or 17 characters with colons between the
        // pairs.
        const auto a = w.size() == 3 ? bt::ParseAddress(w[2]) : std::nullopt;
        if (!a) return std::string("error usage: bt address HEX (12 hexadecimal digits)");
        return Change(state, [&](bt::State& s) {
            s.address = *a;
            return true;
        });
    }
    if (what == "com") {
        const auto n = w.size() == 3 ? Number(w[2], 1, bt::kMaxCom) : std::nullopt;
        if (!n) return std::string("error usage: bt com N (1-65535)");
        return Change(state, [&](bt::State& s) {
            s.com = *n;
            return true;
        });
    }
    if (what == "peer") {
        const bool add = w.size() >= 4 && w[2] == "add";
        const bool remove = w.size() == 4 && w[2] == "remove";
        const auto a = w.size() >= 4 ? bt::ParseAddress(w[3]) : std::nullopt;
        // Without a service the peer gets Spp::None; "spp NAME" needs exactly six words, and any
        // other length for add leaves spp empty, which is refused below.
        std::optional<bt::Spp> spp = bt::Spp::None;
        if (add && w.size() == 6 && w[4] == "spp")
            spp = bt::ParseSpp(w[5]);
        else if (add && w.size() != 4)
            spp = std::nullopt;
        // A six-word command naming "none" is refused, so "spp none" is not accepted; remove needs
        // exactly four words.
        if ((!add && !remove) || !a || !spp || (*spp == bt::Spp::None && w.size() == 6))
            return std::string(
                "error usage: bt peer add ADDR [spp echo|silent|garbled|refuse|drop], bt peer "
                "remove ADDR (ADDR: 12 hexadecimal digits)");
        std::string refusal;
        return Change(
            state,
            [&](bt::State& s) {
                auto it = std::find_if(s.peers.begin(), s.peers.end(),
                                       [&](const bt::Peer& p) { return p.address == *a; });
                // Removing an absent address records a refusal and returns false, so nothing is
                // written and the refusal is the answer.
                if (remove) {
                    if (it == s.peers.end()) {
                        refusal = "error bt: no peer " + bt::AddressText(*a);
                        return false;
                    }
                    s.peers.erase(it);
                } else if (it != s.peers.end()) {
                    // An address already listed keeps its place and takes only the new service; a
                    // new address goes to the end.
                    it->spp = *spp;
                } else {
                    s.peers.push_back({*a, *spp});
                }
                return true;
            },
            &refusal);
    }
    if (what == "fail") {
        if (w.size() == 3 && w[2] == "clear")
            return Change(state, [&](bt::State& s) {
                s.failLocal = s.failInquiry = 0;
                return true;
            });
        const bool known = w.size() >= 3 && (w[2] == "local" || w[2] == "inquiry");
        // With no N the count is bt::kAlways, so every such operation fails until cleared; for
        // example "bt fail inquiry 3" sets failInquiry to 3.
        const auto n =
            w.size() == 4 ? Number(w[3], 1, 1000000) : std::optional<unsigned>(bt::kAlways);
        if (!known || w.size() > 4 || !n)
            return std::string(
                "error usage: bt fail local|inquiry [N] (N 1-1000000), bt fail clear");
        return Change(state, [&](bt::State& s) {
            (w[2] == "local" ? s.failLocal : s.failInquiry) = *n;
            return true;
        });
    }
    return kUsage;
}

}  // namespace emulator
