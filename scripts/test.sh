#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the normal build, then the whole
# suite again built with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan), then bounded
# fuzzing runs. SANITIZE lists the sanitizer runs, comma-separated: address (the default), thread
# (ThreadSanitizer, build-tsan), none. A failing part does not stop the others; any fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
build_dir=${BUILD_DIR:-build}
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300 || status=1
sanitizers=${SANITIZE:-address}
for kind in address thread; do
    case ",$sanitizers," in
        *",$kind,"*) scripts/sanitize.sh "$kind" || status=1 ;;
    esac
done
# Bounded fuzzing runs of the readers of outside input (built with clang into their own tree).
if [ -x scripts/fuzz.sh ]; then
    scripts/fuzz.sh || status=1
fi
exit $status
