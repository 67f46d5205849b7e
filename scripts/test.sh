#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
build_dir=${BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300
# Bounded fuzzing runs of the readers of outside input (built with clang into their own tree).
if [ -x scripts/fuzz.sh ]; then
    scripts/fuzz.sh
fi
