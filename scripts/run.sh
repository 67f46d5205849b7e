#!/usr/bin/env bash
# Installs what is needed, builds everything, starts a fresh emulated handheld and runs the main job
# against it on this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh >/dev/null
build_dir=${BUILD_DIR:-build}
bin="$build_dir/bin"
state=$(mktemp -d "${TMPDIR:-/tmp}/zelk-handheld.XXXXXX")
export ZELK_RAPI_SOCKET="$state/rapi.sock"

"$bin/handheld" --state "$state" >"$state/handheld.log" 2>&1 &
handheld_pid=$!
cleanup() {
    kill "$handheld_pid" 2>/dev/null || true
    wait "$handheld_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -S "$ZELK_RAPI_SOCKET" ] && break
    sleep 0.05
done

if [ -x "$bin/Setup" ]; then
    (cd "$build_dir/package" && "./Setup" "$@")
else
    echo "Emulated handheld running, state in $state:"
    "$bin/handheld" ctl --state "$state" status
fi
