#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (libraries instrumented too) and runs
# each for FUZZ_SECONDS (default 30) on a copy of its seed corpus in fuzz/corpus/<target>/.
# Prints each target's edges and executions per second; a crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
seconds=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTQ3_BUILD_FUZZ=ON -DTQ3_BUILD_TESTS=OFF -DTQ3_BUILD_BENCH=OFF >/dev/null
targets=$(sed -n '/^set(TQ3_FUZZ_TARGETS$/,/^)$/p' fuzz/CMakeLists.txt | sed '1d;$d')
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$(nproc)" --target $targets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in $targets; do
    mkdir -p "$work/$target"
    cp fuzz/corpus/"$target"/* "$work/$target/"
    if ! build-fuzz/bin/"$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$work/" "$work/$target" >"$work/$target.log" 2>&1; then
        tail -n 60 "$work/$target.log"
        echo "fuzz: $target failed" >&2
        exit 1
    fi
    edges=$(grep -o 'cov: [0-9]*' "$work/$target.log" | tail -n 1 | cut -d' ' -f2)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
    echo "fuzz: $target: ${edges:-?} edges, ${rate:-?} execs/s"
done
