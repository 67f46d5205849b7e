#!/usr/bin/env bash
# Builds everything with a sanitizer (g++) into a tree of its own and runs the whole suite there.
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, leak detection on
#                                 (tree build-asan)
#   scripts/sanitize.sh thread    ThreadSanitizer (tree build-tsan), with scripts/tsan.supp
# Every process the tests start (the handheld, its agent hosts, the desktop programs) is built the
# same way and reports into the test's output; a report fails the test that saw it.
#   SANITIZE_BUILD_DIR  build tree (build-asan or build-tsan)
#   SANITIZE_JOBS       parallel build jobs (the machine's cores)
#   SANITIZE_TEST_JOBS  tests run at once (SANITIZE_JOBS, four at least)
# ccache is used when it is installed (CCACHE_DISABLE=1 turns it off); nothing needs it.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-}
case "$kind" in
    address)
        # Of the undefined-behaviour checks, null and alignment are left out: AddressSanitizer
        # reports a null dereference itself, and misaligned records come from outside input,
        # which the fuzz build checks with all of them. The two cost a fifth of the time of each
        # file of the programs.
        flags="-fsanitize=address,undefined -fno-sanitize=null,alignment"
        flags+=" -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
        build_dir=${SANITIZE_BUILD_DIR:-build-asan}
        # The tests' own code is checked by AddressSanitizer only: undefined-behaviour checks in
        # GoogleTest's templates cost a third of the tests' build and guard none of the programs.
        test_options="-Og;-fno-sanitize=undefined"
        export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        # The tests' real-time limits stretch with the slower build (platform/testing).
        export ZELK_TEST_TIME_SCALE=3
        ;;
    thread)
        flags="-fsanitize=thread -fno-omit-frame-pointer"
        build_dir=${SANITIZE_BUILD_DIR:-build-tsan}
        test_options="-Og"
        export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:second_deadlock_stack=1:halt_on_error=0"
        export ZELK_TEST_TIME_SCALE=5
        ;;
    -h | --help)
        sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "usage: scripts/sanitize.sh address|thread" >&2
        exit 2
        ;;
esac
jobs=${SANITIZE_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # What ccache must overlook to cache the files built with a precompiled header.
    export CCACHE_SLOPPINESS=pch_defines,time_macros
fi
# Warnings are held to the normal build; a sanitizer's instrumentation makes g++ warn falsely.
# -O1, as the sanitizers' own guides advise: their reports stay exact and the build takes far less
# time than at -O2.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_WERROR=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DZELK_TEST_COMPILE_OPTIONS="$test_options" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags" "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs"
echo "sanitize: $kind: running the suite"
# A test per core, and four at least: they wait on the programs they drive, though less than in
# the normal build.
test_jobs=${SANITIZE_TEST_JOBS:-$((jobs > 4 ? jobs : 4))}
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" --timeout 600
