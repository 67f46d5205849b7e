// hoststation: a test station for Veta's serial host link, on the peer of a handheld's serial port
// (the cradle's line, the handheld's "COM1:").
//
//   hoststation --state DIR [--port COMn] [--timeout SECONDS] [COMMAND...]
//
// Serves the port's peer, waits for the handheld's program to open the port, sends each command
// (text and a NUL, as the station does) and prints every answer on a line of its own until the
// command's answers are complete. Without commands it reads them from its input, one a line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/command_line.h"
#include "platform/serial/serial.h"
#include "tools/hoststation/station.h"

namespace {

constexpr char kUsage[] =
    "usage: hoststation (--state DIR | --dir PORTDIR) [--port COMn] [--timeout SECONDS]\n"
    "                   [--one-write] [--split] [--flood N] [COMMAND...]\n"
    "A test station on the handheld's serial line: it serves the peer of the handheld's port\n"
    "(COM1, the cradle's line, unless --port names another), sends each COMMAND as the station\n"
    "does (8-bit text and a NUL) and prints the handheld's answers, one a line, until they are\n"
    "complete. Without COMMANDs it reads them from its input, one a line.\n"
    "  --state DIR       the handheld's state folder (its ports are in DIR/ports)\n"
    "  --dir PORTDIR     the port folder itself, as `handheld ctl --state DIR port COM1` prints\n"
    "  --timeout SECONDS how long to wait for the handheld to open its port and for each\n"
    "                    command's answers (default 60, real time)\n"
    "  --one-write       all COMMANDs go out in one write (each with its NUL)\n"
    "  --split           each COMMAND goes out in two writes, cut in its middle\n"
    "  --flood N         first N bytes without a NUL, then a NUL (an over-long message)\n"
    "Commands of the suite's main program in its test build (VetaEng, started with COM1:):\n"
    "  H0001 greeting      H0002 list the tests      H0004,NAME [ARGS] run one test\n"
    "  H0006 clear list    H0008,D station number    H0009,0|1 show PASS|FAIL\n"
    "  H0011 device profile (its 104-byte record is printed field by field)\n"
    "Exit status: 0 all answered, 1 the handheld did not answer in time, 2 a bad command line\n"
    "or a port that cannot be served.\n";

// Returns 2, the exit status for a bad command line, so callers can return it directly.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "hoststation: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

using Clock = std::chrono::steady_clock;

// Owns the port's peer and keeps the answer reader and a queue of decoded answers across commands.
// Answers that arrive behind the one ending a command stay in ready_ and are printed by the next
// Await.
class Link {
  public:
    Link(std::unique_ptr<platform::serial::PortPeer> peer, std::chrono::seconds timeout)
        : peer_(std::move(peer)), timeout_(timeout) {}

    // Waits until the handheld's program opened the port.
    bool Connect() {
        // Polls in steps of 20 (the unit is PortPeer's) and fails once the deadline passes before
        // the handheld's program has opened the port.
        const auto deadline = Clock::now() + timeout_;
        while (!peer_->Connected()) {
            if (Clock::now() > deadline) return false;
            peer_->Accept(20);
        }
        return true;
    }

    // Writes the bytes as they are; once more after the handheld's program came back.
    bool Send(const std::string& bytes) {
        // Views the string's bytes as unsigned bytes for Write without copying them.
        const auto span = std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (peer_->Write(span)) return true;
        // A failed write is taken as the program having closed the port. Connect waits up to the
        // timeout for it to open again, and the bytes are written once more; a second failure
        // returns false, which main reports as the port being closed.
        return Connect() && peer_->Write(span);
    }

    // Prints the answers of a command sent until they are complete; false when they did not
    // come in time.
    bool Await(const std::string& command) {
        // Commands that expect no answers return at once, and any answers still arriving are
        // printed by the next Await.
        const hoststation::Ending ending = hoststation::AnswersTo(command);
        if (ending == hoststation::Ending::None) return true;
        // One deadline covers all of a command's answers and is not renewed per answer, so a long
        // list must complete within the timeout.
        const auto deadline = Clock::now() + timeout_;
        for (;;) {
            if (!ready_.empty()) {
                const hoststation::StationAnswer answer = std::move(ready_.front());
                // Answers are taken front first, so they print in arrival order.
                ready_.erase(ready_.begin());
                // Flushed per answer so a pipe reading the output sees each answer at once; a
                // profile record prints as several lines.
                std::printf("%s\n", hoststation::Describe(answer).c_str());
                std::fflush(stdout);
                if (hoststation::Ends(ending, answer)) return true;
                continue;
            }
            if (Clock::now() > deadline) return false;
            // Accepts again while waiting if the program reopened the port.
            if (!peer_->Connected()) peer_->Accept(20);
            auto event = peer_->Next(20);
            // Events other than data, and polls that return nothing, just loop back to check the
            // queue and the deadline.
            if (!event || event->kind != platform::serial::PeerEvent::Kind::Data) continue;
            // The reader keeps partial messages between calls, so an answer split over several
            // reads completes later.
            for (auto& answer : reader_.Feed(event->data)) ready_.push_back(std::move(answer));
        }
    }

  private:
    std::unique_ptr<platform::serial::PortPeer> peer_;
    std::chrono::seconds timeout_;
    hoststation::StationReader reader_;
    std::vector<hoststation::StationAnswer> ready_;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults: the COM1 port and a 60-second timeout.
    std::string dir, port = "COM1";
    long timeout = 60, flood = 0;
    bool oneWrite = false, split = false;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (platform::IsHelpOption(arg)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Known before the branches so a value option given last is reported as missing its value
        // instead of reading past argv.
        const bool takesValue = arg == "--state" || arg == "--dir" || arg == "--port" ||
                                arg == "--timeout" || arg == "--flood";
        if (takesValue && i + 1 >= argc) return Usage("missing value of " + arg);
        if (arg == "--state") {
            // --state and --dir set the same folder; the last one given wins.
            dir = std::string(argv[++i]) + "/ports";
        } else if (arg == "--dir") {
            dir = argv[++i];
        } else if (arg == "--port") {
            port = argv[++i];
        } else if (arg == "--timeout") {
            char* end = nullptr;
            timeout = std::strtol(argv[++i], &end, 10);
            // A nonzero *end rejects trailing text such as "10s"; the range check also rejects 0
            // and negative values.
            if (!end || *end || timeout <= 0 || timeout > 86400)
                return Usage("--timeout takes seconds from 1 to 86400, not " +
                             std::string(argv[i]));
        } else if (arg == "--flood") {
            char* end = nullptr;
            flood = std::strtol(argv[++i], &end, 10);
            // 1L << 24 is 16777216, the upper bound named in the message.
            if (!end || *end || flood <= 0 || flood > (1L << 24))
                return Usage("--flood takes a count of bytes from 1 to 16777216, not " +
                             std::string(argv[i]));
        } else if (arg == "--one-write") {
            oneWrite = true;
        } else if (arg == "--split") {
            split = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // Any dash word that is not an option, a lone "-" included, is refused; an empty
            // argument becomes a command sent as a bare NUL that awaits nothing.
            return Usage(platform::UnwantedArgument(arg));
        } else {
            commands.push_back(arg);
        }
    }
    if (dir.empty()) return Usage("missing --state DIR or --dir PORTDIR");
    std::string why;
    auto peer = platform::serial::PortPeer::CreateIn(dir, port, &why);
    if (!peer) {
        std::fprintf(stderr, "hoststation: cannot serve %s in %s: %s\n", port.c_str(), dir.c_str(),
                     why.c_str());
        return 2;
    }
    Link link(std::move(peer), std::chrono::seconds(timeout));
    const bool fromInput = commands.empty();
    // The hint goes to stderr and only when input is a terminal, so piped input and output stay
    // clean.
    if (fromInput && ::isatty(STDIN_FILENO))
        std::fprintf(stderr, "hoststation: type commands, one a line (end with Ctrl-D)\n");
    // Nothing is sent before the program has opened its port, because writes to an unopened peer
    // would fail.
    if (!link.Connect()) {
        std::fprintf(stderr,
                     "hoststation: the handheld did not open %s within %ld s (is VetaEng running "
                     "with %s: on its command line?)\n",
                     port.c_str(), timeout, port.c_str());
        return 1;
    }
    // The flood goes out first, N 'X' bytes and one NUL, with no wait for answers; --flood 3 sends
    // "XXX" and a NUL.
    if (flood > 0 && !link.Send(std::string(static_cast<std::size_t>(flood), 'X') + '\0')) {
        std::fprintf(stderr, "hoststation: the handheld closed %s\n", port.c_str());
        return 1;
    }
    // All commands go out at once, "H0001" and "H0002" as the 12 bytes H0001, NUL, H0002, NUL; the
    // loop below then only awaits each command's answers in order.
    if (oneWrite) {
        std::string bytes;
        for (const std::string& command : commands) bytes += command + '\0';
        if (!link.Send(bytes)) {
            std::fprintf(stderr, "hoststation: the handheld closed %s\n", port.c_str());
            return 1;
        }
    }
    std::size_t next = 0;
    for (;;) {
        std::string command;
        if (fromInput) {
            if (!std::getline(std::cin, command)) break;
            // Strips the CR of CRLF input and skips blank lines, which would otherwise be sent as
            // bare NULs.
            if (!command.empty() && command.back() == '\r') command.pop_back();
            if (command.empty()) continue;
        } else {
            if (next == commands.size()) break;
            command = commands[next++];
        }
        bool sent = oneWrite;
        // Commands of one character go out whole. "H0001" has half 2, so "H0" goes first and "001"
        // with its NUL goes after the pause.
        if (!sent && split && command.size() > 1) {
            const std::size_t half = command.size() / 2;
            sent = link.Send(command.substr(0, half));
            // The first half alone on the line for a while, as a slow line delivers it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The second half is not sent if the first write failed.
            sent = sent && link.Send(command.substr(half) + '\0');
        } else if (!sent) {
            sent = link.Send(command + '\0');
        }
        if (!sent) {
            std::fprintf(stderr, "hoststation: the handheld closed %s\n", port.c_str());
            return 1;
        }
        // Each command's answers are awaited before the next command is sent, so answers print in
        // the order of the commands.
        if (!link.Await(command)) {
            std::fprintf(stderr, "hoststation: no complete answer to %s within %ld s\n",
                         command.c_str(), timeout);
            return 1;
        }
    }
    return 0;
}
