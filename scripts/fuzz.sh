#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/<name>/, target <name>_fuzz) with clang in a tree of their own
# and runs each for a bounded time from its seed corpus fuzz/<name>/corpus/. A crash, leak or
# sanitizer finding fails the script; the input that caused it is kept in the build tree.
#   FUZZ_BUILD_DIR  build tree (build-fuzz)
#   FUZZ_SECONDS    time per target (15)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-15}

targets=()
names=()
for dir in fuzz/*/; do
    name=$(basename "$dir")
    [ -f "$dir/CMakeLists.txt" ] || continue
    names+=("$name")
    targets+=("${name}_fuzz")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets"
    exit 0
fi

# Every library the targets link is instrumented for coverage and the sanitizers; the targets
# themselves add the fuzzer's main.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B "$build_dir" -G Ninja -DZELK_FUZZ=ON -DZELK_WERROR=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build_dir" --target "${targets[@]}"

status=0
for name in "${names[@]}"; do
    work="$build_dir/fuzz-work/$name"
    artifacts="$build_dir/fuzz-artifacts/$name"
    rm -rf "$work"
    mkdir -p "$work" "$artifacts"
    seeds=()
    [ -d "fuzz/$name/corpus" ] && seeds+=("fuzz/$name/corpus")
    echo "fuzz: $name for ${seconds}s"
    # New inputs go to the work folder; the seed corpus in the tree is only read.
    if ! UBSAN_OPTIONS=print_stacktrace=1 "$build_dir/bin/${name}_fuzz" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "${seeds[@]}" >"$artifacts/log.txt" 2>&1; then
        echo "fuzz: $name FOUND A FAULT (log and input in $artifacts)"
        tail -n 40 "$artifacts/log.txt"
        status=1
    else
        grep -E "stat::number_of_executed_units" "$artifacts/log.txt" | sed "s/^/fuzz: $name /" || true
    fi
done
exit $status
