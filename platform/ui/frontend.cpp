#include "platform/ui/frontend.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ui/model.h"
#include "platform/ui/script.h"
#include "platform/ui/terminal.h"

namespace ui {
namespace {

struct Choice {
    std::mutex m;
    bool chosen = false;
    FrontendKind kind = FrontendKind::Headless;
    // Headless only because no terminal is attached: nobody chose it and no script answers.
    bool nobodyThere = false;
};

Choice& C() {
    static Choice* c = new Choice;
    return *c;
}

FrontendKind DefaultKind() {
    if (const char* script = std::getenv("PLATFORM_UI_SCRIPT"); script && *script)
        return FrontendKind::Headless;
    if (const char* e = std::getenv("PLATFORM_UI"); e && *e) {
        if (std::strcmp(e, "terminal") == 0) return FrontendKind::Terminal;
        return FrontendKind::Headless;
    }
    return isatty(0) && isatty(1) ? FrontendKind::Terminal : FrontendKind::Headless;
}

void Apply(FrontendKind kind) {
    if (kind == FrontendKind::Terminal)
        StartTerminalFrontend();
    else
        StopTerminalFrontend();
}

}  // namespace

void SelectFrontend(FrontendKind kind) {
    std::lock_guard<std::mutex> g(C().m);
    C().chosen = true;
    C().kind = kind;
    C().nobodyThere = false;
    Apply(kind);
}

FrontendKind CurrentFrontend() {
    std::lock_guard<std::mutex> g(C().m);
    return C().kind;
}

void StopFrontend() {
    std::lock_guard<std::mutex> g(C().m);
    StopTerminalFrontend();
}

}  // namespace ui

namespace ui::detail {

void EnsureFrontend() {
    std::lock_guard<std::mutex> g(C().m);
    if (C().chosen) return;
    C().chosen = true;
    C().kind = DefaultKind();
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Headless chosen by name is answered by another program that finds the windows in the
    // meeting folder named with it; without that folder nobody is there either.
    C().nobodyThere = C().kind == FrontendKind::Headless && !set("PLATFORM_UI_SCRIPT") &&
                      !(set("PLATFORM_UI") && set("PLATFORM_UI_DIR"));
    Apply(C().kind);
    if (const char* script = std::getenv("PLATFORM_UI_SCRIPT"); script && *script) {
        // A scripted run: the script answers the dialogs. One that cannot run ends the program
        // rather than leaving it waiting for a person who is not there.
        if (!StartScript(script)) std::_Exit(kScriptFailedExitCode);
    }
}

}  // namespace ui::detail

namespace ui {

void EnsureSomeoneAnswers() {
    detail::EnsureFrontend();
    bool nobody;
    {
        std::lock_guard<std::mutex> g(C().m);
        nobody = C().nobodyThere;
    }
    if (!nobody) return;
    // Nobody could ever answer the dialog: say so and end instead of waiting for ever.
    const char* chosen = std::getenv("PLATFORM_UI");
    if (chosen && *chosen)
        std::fprintf(stderr,
                     "%s: PLATFORM_UI=%s, but no script to answer its windows (PLATFORM_UI_SCRIPT) "
                     "and no PLATFORM_UI_DIR where another program could; run it on a terminal, "
                     "or set PLATFORM_UI_SCRIPT to a script of answers\n",
                     program_invocation_short_name, chosen);
    else
        std::fprintf(stderr,
                     "%s: no terminal to show its windows on (standard input and output are not a "
                     "terminal) and no script to answer them; run it on a terminal, or set "
                     "PLATFORM_UI_SCRIPT to a script of answers\n",
                     program_invocation_short_name);
    std::fflush(stderr);
    std::_Exit(kNoTerminalExitCode);
}

}  // namespace ui
