#!/usr/bin/env bash
# Configures and builds into build/ (BUILD_DIR overrides): everything, or only the targets named
# (scripts/run.sh builds "main_job"). Ninja shows its progress as it goes.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
if [ ! -f "$build_dir/build.ninja" ]; then
    echo "Configuring the build in $build_dir ..."
fi
# ccache is used when it is installed (CCACHE_DISABLE=1 turns it off); nothing needs it.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # What ccache must overlook to cache the files built with a precompiled header.
    export CCACHE_SLOPPINESS=pch_defines,time_macros
fi
# A configured tree is configured again by Ninja itself when a CMakeLists.txt changed; running
# CMake here each time would cost seconds of every warm run.
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
