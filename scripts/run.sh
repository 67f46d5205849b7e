#!/usr/bin/env bash
# Installs what is needed, builds what the main job needs (not the tests), starts a fresh emulated
# handheld in its cradle and the desktop sync programs' stand-in, and opens Setup on this terminal.
# Each run has its own folder for all of its state (handheld, desktop registry, windows, serial
# ports), so two runs side by side do not meet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "Building what the main job needs (scripts/test.sh builds the rest) ..."
scripts/build.sh main_job
build_dir=$(cd "${BUILD_DIR:-build}" && pwd)
bin="$build_dir/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-run.XXXXXX")
state="$work/handheld"

# The serial ports (the boot loader's USB port) of this run, seen by the handheld and by Setup.
export ZELK_SERIAL_DIR="$work/serial"
mkdir -m 700 "$ZELK_SERIAL_DIR"

"$bin/handheld" --state "$state" >"$work/handheld.log" 2>&1 &
handheld_pid=$!

# The desktop: its own registry hive, its own meeting place of windows, the handheld's link.
export ZELK_RAPI_SOCKET="$state/rapi.sock"
export ZELK_HANDHELD_STATE="$state"
export PLATFORM_REGISTRY_HIVE="$work/desktop.db"
export PLATFORM_UI_DIR="$work/ui"
mkdir -m 700 "$PLATFORM_UI_DIR"

cleanup() {
    # The sync programs close through their own /QUIT, whoever started them last.
    "$bin/wcesmgr.exe" /QUIT 2>/dev/null || true
    "$bin/wcescomm.exe" /QUIT 2>/dev/null || true
    kill "$handheld_pid" 2>/dev/null || true
    wait "$handheld_pid" 2>/dev/null || true
    rm -rf "$work"
    [ "$(readlink "$build_dir/session-handheld" 2>/dev/null)" = "$state" ] &&
        rm -f "$build_dir/session-handheld"
    return 0
}
trap cleanup EXIT
# Another terminal reaches this session's handheld through build/session-handheld, e.g.
#   build/bin/handheld ctl --state build/session-handheld screenshot screen.png
ln -sfn "$state" "$build_dir/session-handheld"
for _ in $(seq 200); do
    [ -S "$ZELK_RAPI_SOCKET" ] && break
    sleep 0.05
done
if [ ! -S "$ZELK_RAPI_SOCKET" ]; then
    echo "The emulated handheld did not start:" >&2
    cat "$work/handheld.log" >&2
    exit 1
fi

# The sync programs, registered in the desktop hive and running: they keep the cradle plugged
# while "ConnectTypesAllowed" allows USB. The desktop's My Documents, where Setup's file dialogs
# open and ROM backups are saved, outlives the session.
documents="${ZELK_DOCUMENTS:-$build_dir/documents}"
mkdir -p "$documents"
"$bin/syncsetup" "$bin" --documents "$documents"
"$bin/wcesmgr.exe" >"$work/syncmgr.log" 2>&1 &

# Waits up to 30 s until the handheld's OS is up (after an update or a restore it restarts).
wait_booted() {
    for _ in $(seq 300); do
        "$bin/handheld" ctl --state "$state" status 2>/dev/null | grep -q "booted=1" && return 0
        sleep 0.1
    done
    return 1
}

echo "The emulated handheld runs on $state"
echo "  watch it:  $bin/handheld view --state $build_dir/session-handheld"
echo "  or:        $bin/handheld ctl --state $build_dir/session-handheld screenshot screen.png"
# Setup ends after each procedure; the same handheld stays for the next run.
status=0
while :; do
    status=0
    (cd "$build_dir/package" && ./Setup "$@") || status=$?
    [ "$status" -eq 0 ] || echo "Setup ended with status $status." >&2
    [ -t 0 ] || break
    printf 'Setup has ended. Run it again on the same handheld? [y/N] '
    read -r again || break
    case "$again" in y | Y | yes) ;; *) break ;; esac
    wait_booted || echo "The handheld has not started yet."
done
exit "$status"
