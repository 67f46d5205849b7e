#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the normal build, then the whole
# suite again built with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan), then bounded
# fuzzing runs. SANITIZE lists the sanitizer runs, comma-separated: address (the default), thread
# (ThreadSanitizer, build-tsan), none. A failing part does not stop the others; any fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# How long each part took, on how many cores: printed with the verdict.
timings="cores $(nproc)"
started=$SECONDS
timed() {
    timings+=", $1 $((SECONDS - started)) s"
    started=$SECONDS
}
scripts/deps.sh
scripts/build.sh
timed "set-up and build"
build_dir=${BUILD_DIR:-build}
status=0
failed_parts=()
# Names the tests a ctest run in tree $2 left failed (the run's own list), under the heading $1.
failed_tests() {
    local list="$2/Testing/Temporary/LastTestsFailed.log"
    failed_parts+=("$1")
    if [ -s "$list" ]; then
        sed "s/^[0-9]*:/    /" "$list" | sed "s/^/$1: /" >>"$summary"
    else
        echo "$1: failed (no test list: the build or the script itself failed)" >>"$summary"
    fi
}
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
rm -f "$build_dir/Testing/Temporary/LastTestsFailed.log"
# The tests spend most of their time waiting on the programs they drive: eight at once keep even two
# cores busy (TEST_JOBS overrides).
test_jobs=${TEST_JOBS:-$(($(nproc) > 8 ? $(nproc) : 8))}
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" --timeout 300 ||
    { status=1; failed_tests tests "$build_dir"; }
timed tests
sanitizers=${SANITIZE:-address}
for kind in address thread; do
    case ",$sanitizers," in
        *",$kind,"*)
            tree=build-asan
            [ "$kind" = thread ] && tree=build-tsan
            tree=${SANITIZE_BUILD_DIR:-$tree}
            rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
            scripts/sanitize.sh "$kind" || { status=1; failed_tests "sanitize $kind" "$tree"; }
            timed "sanitize $kind"
            ;;
    esac
done
# Bounded fuzzing runs of the readers of outside input (built with clang into their own tree).
if [ -x scripts/fuzz.sh ]; then
    scripts/fuzz.sh || { status=1; failed_parts+=(fuzz); echo "fuzz: failed (see above)" >>"$summary"; }
    timed fuzz
fi
echo "test.sh: $timings"
# The whole run's verdict comes last, where a reader of only the end of its output sees it.
if [ $status -eq 0 ]; then
    echo "test.sh: every part passed"
else
    (IFS=,; echo "test.sh: FAILED: ${failed_parts[*]}")
    cat "$summary"
fi
exit $status
