#!/usr/bin/env bash
# scripts/run.sh as a person meets it, in tmux panes: a Ctrl-C meant for Setup leaves the handheld
# running; a handheld that ends anyway ends the run with a message; a closed terminal removes the
# run's folder and link, and so does a SIGTERM while Setup runs; two runs at once each get
# their own link; "run.sh suite" brings Veta up and ends with it.
#   run_sh_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
bin="$build/bin"
command -v tmux >/dev/null || {
    echo "tmux is not installed: skipped"
    exit 0
}
scale=${ZELK_TEST_TIME_SCALE:-1}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/run-sh-test.XXXXXX")
export TMUX_TMPDIR="$tmp"  # a tmux server of this test's own
sessions=()
failures=0
cleanup() {
    for s in "${sessions[@]}"; do tmux kill-session -t "$s" 2>/dev/null; done
    tmux kill-server 2>/dev/null
    # What a failed check may have left: the runs' handhelds end with their sessions' cleanup.
    sleep 1
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
screen() { tmux capture-pane -p -J -t "$1" -S -100 2>/dev/null; }
# Waits until the pane shows the text (a fixed string), up to 30 s (times the test time scale).
wait_text() {
    local session=$1 text=$2 i
    for i in $(seq $((300 * scale))); do
        screen "$session" | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    echo "--- pane $session never showed \"$text\":"
    screen "$session"
    return 1
}
# Waits until the command holds, up to 30 s (times the test time scale).
wait_for() {
    local i
    for i in $(seq $((300 * scale))); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}
start_run() {
    local name=$1 job=${2:-}
    sessions+=("$name")
    tmux new-session -d -s "$name" -x 100 -y 30 \
        "cd '$src' && env ZELK_RUN_PREBUILT=1 BUILD_DIR='$build' ZELK_DOCUMENTS='$tmp/documents' \
         TMPDIR='$tmp' LANG=C.UTF-8 scripts/run.sh $job; echo RUN-ENDED \$?; sleep 600"
}
# The link of the run in pane $1: the one whose run folder names a child of the pane's shell (the
# pane shows Setup by now, not the lines run.sh printed before it).
link_of() {
    local pane_pid link pid
    pane_pid=$(tmux display -p -t "$1" '#{pane_pid}')
    for link in "$build"/session-handheld*; do
        pid=$(cat "$(dirname "$(readlink "$link")")/run.pid" 2>/dev/null) || continue
        [ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$pane_pid" ] && echo "$link" && return
    done
}

# 1. Two runs at once: each has its own link, pointing to its own handheld.
start_run one
start_run two
wait_text one "Update ROM" || fail "Setup did not open in the first run"
wait_text two "Update ROM" || fail "Setup did not open in the second run"
link1=$(link_of one)
link2=$(link_of two)
state1=$(readlink "$link1")
state2=$(readlink "$link2")
[ -n "$link1" ] && [ "$link1" != "$link2" ] || fail "both runs took the link \"$link1\""
[ -n "$state1" ] && [ "$state1" != "$state2" ] || fail "both links point to \"$state1\""

# 2. Ctrl-C in Setup ends Setup, not the handheld; run.sh offers to start Setup again.
tmux send-keys -t one C-c
wait_text one "Run it again on the same handheld?" || fail "run.sh did not offer Setup again"
# Setup's own stop took the interrupt (128 + SIGINT), not the terminal library's handler.
screen one | grep -qF "Setup ended with status 130." || fail "Setup did not end by its own stop"
"$bin/handheld" ctl --state "$state1" status >/dev/null 2>&1 ||
    fail "the handheld ended with Setup's Ctrl-C"

# 3. A handheld that ends anyway: run.sh says so and ends instead of waiting for it.
"$bin/handheld" ctl --state "$state1" stop >/dev/null 2>&1
tmux send-keys -t one y Enter
wait_text one "The emulated handheld has ended" || fail "run.sh did not say its handheld ended"
wait_text one "RUN-ENDED 1" || fail "run.sh did not end after its handheld"
wait_for "[ ! -e '$link1' ] && [ ! -e '$(dirname "$state1")' ]" ||
    fail "the first run left its link or its folder"

# 4. A closed terminal (SIGHUP) ends the run as Ctrl-C at its prompt does: nothing is left.
tmux kill-session -t two
wait_for "[ ! -e '$link2' ] && [ ! -e '$(dirname "$state2")' ]" ||
    fail "a closed terminal left the run's link or its folder ($(ls "$tmp"))"
wait_for "! pgrep -f -- '--state $state2' >/dev/null" || fail "a closed terminal left the handheld running"

# 5. A SIGTERM to run.sh while Setup runs ends the run (and Setup) at once, leaving nothing.
start_run three
wait_text three "Update ROM" || fail "Setup did not open in the third run"
link4=$(link_of three)
state4=$(readlink "$link4")
kill -TERM "$(cat "$(dirname "$state4")/run.pid")"
wait_text three "RUN-ENDED 143" || fail "a SIGTERM did not end run.sh while Setup ran"
wait_for "[ ! -e '$link4' ] && [ ! -e '$(dirname "$state4")' ]" ||
    fail "a SIGTERM left the run's link or its folder"

# 6. The suite: installed with Kitdrop, Veta started on the handheld; Veta's end ends the run.
start_run suite suite
wait_text suite "This run ends when Veta ends" || fail "run.sh suite did not bring Veta up"
link3=$(link_of suite)
state3=$(readlink "$link3")
"$bin/handheld" ctl --state "$state3" ps 2>/dev/null | grep -qF '\Veta\Veta.exe' ||
    fail "Veta does not run on the suite's handheld"
"$bin/handheld" ctl --state "$state3" reboot >/dev/null 2>&1
wait_text suite "Veta has ended; the run ends." || fail "Veta's end did not end run.sh suite"
wait_text suite "RUN-ENDED 0" || fail "run.sh suite did not end with 0"
wait_for "[ ! -e '$link3' ] && [ ! -e '$(dirname "$state3")' ]" ||
    fail "run.sh suite left its link or its folder"

# 7. A command line Setup does not take: said once, and the run ends instead of offering Setup again.
start_run bogus /BOGUS
wait_text bogus 'unknown option "/BOGUS"' || fail "run.sh did not show Setup's refusal of /BOGUS"
wait_text bogus "RUN-ENDED 2" || fail "run.sh did not end with 2 after Setup refused its command line"
screen bogus | grep -qF "Run it again" && fail "run.sh offered Setup again after a bad command line"
# What run.sh prints fits a terminal of 80 columns (the pane is wider, so a longer line shows).
screen bogus | awk 'length > 80 { print; found = 1 } END { exit !found }' &&
    fail "run.sh printed a line wider than 80 columns"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
