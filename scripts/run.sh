#!/usr/bin/env bash
# Starts a fresh emulated handheld in its cradle and a desktop beside it, then
#   run.sh [SETUP OPTIONS]   opens Setup on this terminal (the main job), again and again on request;
#   run.sh suite             installs the self-diagnostic suite with build/suite/Kitdrop as an
#                            installer would, starts Veta on the handheld and stays until Veta ends.
# Installs what is needed and builds only what the job needs first (ZELK_RUN_PREBUILT=1 skips both,
# for the tests of this script). Each run has its own folder for all of its state (handheld,
# desktop registry, windows, serial ports) and its own link build/session-handheld[-N] and
# documents folder build/documents[-N], so two runs side by side do not meet. Ctrl-C, a closed
# terminal (SIGHUP) and SIGTERM end the run and remove what it made but its documents.
set -euo pipefail
cd "$(dirname "$0")/.."
job=main
if [ "${1:-}" = suite ]; then
    job=suite
    shift
    if [ $# -gt 0 ]; then
        echo "run.sh suite: unexpected argument \"$1\"" >&2
        exit 2
    fi
fi
if [ "${ZELK_RUN_PREBUILT:-}" != 1 ]; then
    scripts/deps.sh
    if [ "$job" = suite ]; then
        echo "Building what the suite needs (scripts/test.sh builds the rest) ..."
        scripts/build.sh suite_job
    else
        echo "Building what the main job needs (scripts/test.sh builds the rest) ..."
        scripts/build.sh main_job
    fi
fi
build_dir=$(cd "${BUILD_DIR:-build}" && pwd)
bin="$build_dir/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-run.XXXXXX")
state="$work/handheld"
echo $$ >"$work/run.pid"
handheld_pid=""
setup_pid=""
link=""

syncmgr_pid=""
# Ends a process of this run: asked first, then killed when it has not ended within 5 s.
end_process() {
    local pid=$1 i
    kill "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    trap '' INT HUP TERM
    # The sync programs close through their own /QUIT, whoever started them last; the one this
    # run started is ended if it did not.
    if [ -n "${PLATFORM_UI_DIR:-}" ] && [ "$job" = main ]; then
        "$bin/wcesmgr.exe" /QUIT >/dev/null 2>&1 || true
        "$bin/wcescomm.exe" /QUIT >/dev/null 2>&1 || true
    fi
    [ -n "$syncmgr_pid" ] && end_process "$syncmgr_pid"
    [ -n "$setup_pid" ] && end_process "$setup_pid"
    [ -n "$handheld_pid" ] && end_process "$handheld_pid"
    rm -rf "$work"
    if [ -n "$link" ] && [ "$(readlink "$link" 2>/dev/null)" = "$state" ]; then
        rm -f "$link"
    fi
    return 0
}
trap cleanup EXIT
# A closed terminal or a kill ends the run as Ctrl-C at its prompts does: through cleanup.
trap 'exit 129' HUP
trap 'exit 143' TERM
trap 'exit 130' INT

# This run's link and documents: the first free slot. A slot is free when its link is missing or
# points into the folder of a run that has ended.
slot_taken() {
    local target pid
    target=$(readlink "$1" 2>/dev/null) || return 1
    pid=$(cat "$(dirname "$target")/run.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}
take_slot() {
    local n name
    for n in $(seq 1 99); do
        name=session-handheld
        [ "$n" -gt 1 ] && name="session-handheld-$n"
        if slot_taken "$build_dir/$name"; then continue; fi
        rm -f "$build_dir/$name"
        if ln -sn "$state" "$build_dir/$name" 2>/dev/null; then
            echo "$n"
            return 0
        fi
    done
    return 1
}
# One run at a time chooses (the lock goes with the subshell).
slot=$( (
    flock 9
    take_slot
) 9>"$build_dir/.session-lock") || {
    echo "No free session link in $build_dir (99 runs at once?)" >&2
    exit 1
}
suffix=""
[ "$slot" -gt 1 ] && suffix="-$slot"
link="$build_dir/session-handheld$suffix"

# The serial ports (the boot loader's USB port) of this run, seen by the handheld and by Setup.
export ZELK_SERIAL_DIR="$work/serial"
mkdir -m 700 "$ZELK_SERIAL_DIR"

# The handheld runs in a session of its own: a Ctrl-C meant for Setup does not reach it.
setsid "$bin/handheld" --state "$state" >"$work/handheld.log" 2>&1 </dev/null &
handheld_pid=$!

# The desktop: its own registry hive, its own meeting place of windows, the handheld's link.
export ZELK_RAPI_SOCKET="$state/rapi.sock"
export ZELK_HANDHELD_STATE="$state"
export PLATFORM_REGISTRY_HIVE="$work/desktop.db"
export PLATFORM_UI_DIR="$work/ui"
mkdir -m 700 "$PLATFORM_UI_DIR"

# Says so and ends the run when the handheld has gone.
handheld_gone() {
    kill -0 "$handheld_pid" 2>/dev/null && return 1
    echo "The emulated handheld has ended; this run ends too. Its last words:" >&2
    tail -n 5 "$work/handheld.log" >&2 || true
    return 0
}

for _ in $(seq 200); do
    [ -S "$ZELK_RAPI_SOCKET" ] && break
    handheld_gone && exit 1
    sleep 0.05
done
if [ ! -S "$ZELK_RAPI_SOCKET" ]; then
    echo "The emulated handheld did not start:" >&2
    cat "$work/handheld.log" >&2
    exit 1
fi

# Waits up to 30 s until the handheld's OS is up (after an update or a restore it restarts).
wait_booted() {
    for _ in $(seq 300); do
        "$bin/handheld" ctl --state "$state" status 2>/dev/null | grep -q "booted=1" && return 0
        handheld_gone && exit 1
        sleep 0.1
    done
    return 1
}
ctl() { "$bin/handheld" ctl --state "$link" "$@"; }
# What this run prints names its files from here when they are below, so the lines stay short.
here() { case "$1" in "$PWD"/*) echo "${1#"$PWD"/}" ;; *) echo "$1" ;; esac; }
hh="$(here "$bin")/handheld"
at="--state $(here "$link")"

echo "The emulated handheld of this run: $(here "$link")"
# Each line fits 80 columns.
echo "  watch it:"
echo "    $hh view $at"
echo "  or take a picture of its screen:"
echo "    $hh ctl $at \\"
echo "      screenshot screen.png"

if [ "$job" = suite ]; then
    # The suite's install, as an installer does it: the application manager registered in the
    # desktop's registry, then the package; its outcome line ends the install.
    wait_booted || {
        echo "The handheld did not start its OS." >&2
        exit 1
    }
    "$bin/CEAppMgr" --register >/dev/null
    export ZELK_APPMGR_REPORT="$work/install.txt"
    echo "Installing the suite with $(here "$build_dir/suite/Kitdrop") ..."
    PLATFORM_UI=headless "$build_dir/suite/Kitdrop" >"$work/install.log" 2>&1 </dev/null || {
        echo "Kitdrop failed:" >&2
        cat "$work/install.log" >&2
        exit 1
    }
    for _ in $(seq 600); do
        [ -f "$ZELK_APPMGR_REPORT" ] && break
        handheld_gone && exit 1
        sleep 0.1
    done
    outcome=$(cat "$ZELK_APPMGR_REPORT" 2>/dev/null || echo "FAIL no outcome within 60 s")
    case "$outcome" in
    OK*) echo "The suite is installed in \\Veta (the application manager: $outcome)." ;;
    *)
        echo "The install failed: $outcome" >&2
        cat "$work/install.log" >&2
        exit 1
        ;;
    esac
    answer=$(ctl run '\Veta\Veta.exe') || {
        echo "Veta did not start: $answer" >&2
        exit 1
    }
    veta_pid=${answer#ok pid=}
    veta_pid=${veta_pid%% *}
    cat <<EOF
Veta runs on the handheld. Look at its screen from another terminal with
  $hh view $at
    (a window; a click there taps the screen), or without a display with
  $hh ctl $at screenshot screen.png
and act on it, e.g.
  $hh ctl $at tap X Y
  $hh ctl $at press pad-centre
  $hh ctl $at run /Veta/Button.exe
This run ends when Veta ends, or with Ctrl-C here.
EOF
    # Veta's end (its "System will Reboot" answered either way) ends the run.
    # ps marks the program in front with a "*" before its pid. Only a listing that the handheld
    # gave and that lacks Veta ends the run; a busy moment of the control socket does not.
    while :; do
        if listing=$(ctl ps 2>/dev/null); then
            grep -Eq "^\*?$veta_pid " <<<"$listing" || break
        fi
        handheld_gone && exit 1
        sleep 0.5
    done
    echo "Veta has ended; the run ends."
    exit 0
fi

# The sync programs, registered in the desktop hive and running: they keep the cradle plugged
# while "ConnectTypesAllowed" allows USB. The desktop's My Documents, where Setup's file dialogs
# open and ROM backups are saved, outlives the run.
documents="${ZELK_DOCUMENTS:-$build_dir/documents$suffix}"
mkdir -p "$documents"
"$bin/syncsetup" "$bin" --documents "$documents" >/dev/null
setsid "$bin/wcesmgr.exe" >"$work/syncmgr.log" 2>&1 </dev/null &
syncmgr_pid=$!
echo "  ROM backups are saved in $(here "$documents")"

# Setup ends after each procedure; the same handheld stays for the next run. A Ctrl-C while Setup
# runs is Setup's: it ends Setup, not this run.
status=0
while :; do
    # Setup runs as a job of its own that this script waits for, so a SIGTERM or SIGHUP to the
    # script ends the run at once (and Setup with it); it keeps the terminal and its Ctrl-C.
    trap ':' INT
    (
        trap - INT QUIT
        cd "$build_dir/package" && exec ./Setup "$@"
    ) <&0 &
    setup_pid=$!
    while wait "$setup_pid"; status=$?; kill -0 "$setup_pid" 2>/dev/null; do :; done
    wait "$setup_pid" 2>/dev/null && status=0 || status=$?
    setup_pid=""
    trap 'exit 130' INT
    [ "$status" -eq 0 ] || echo "Setup ended with status $status." >&2
    # A command line Setup does not take stays so however often it runs.
    if [ "$status" -eq 2 ]; then
        echo "Setup does not take that command line (see above); the run ends." >&2
        break
    fi
    handheld_gone && exit 1
    [ -t 0 ] || break
    printf 'Setup has ended. Run it again on the same handheld? [y/N] '
    read -r again || break
    case "$again" in y | Y | yes) ;; *) break ;; esac
    wait_booted || echo "The handheld has not started yet."
done
exit "$status"
