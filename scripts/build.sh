#!/usr/bin/env bash
# Configures build/ and builds the programs (tq3-decoder, tq3-cli, the PostgreSQL engine
# module, the manual pages) into build/bin/ and build/lib/, showing one line of progress;
# the whole compiler output goes to build/build.log and is shown when the build fails.
# Extra arguments are passed to the configure step (scripts/test.sh turns the tests on).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
targets=(tq3-decoder tq3-cli tq3_archive_postgres tq3_install_files)
what="the programs"
# With the tests on, everything is built.
if grep -q '^TQ3_BUILD_TESTS:BOOL=ON' build/CMakeCache.txt; then
    targets=(all)
    what="the programs and tests"
fi
mkdir -p build
log=build/build.log
start=$SECONDS
progress() {
    local line shown=""
    while IFS= read -r line; do
        if [[ $line =~ ^\[\ *([0-9]+)%\] ]] && [ "${BASH_REMATCH[1]}" != "$shown" ]; then
            shown=${BASH_REMATCH[1]}
            [ -t 1 ] && printf '\rBuilding %s: %3d%%' "$what" "$shown"
        fi
    done
    return 0
}
[ -t 1 ] || echo "Building $what (the compiler's output goes to $log)"
if ! cmake --build build -j"$(nproc)" --target "${targets[@]}" 2>&1 | tee "$log" | progress; then
    [ -t 1 ] && echo
    tail -n 40 "$log" >&2
    echo "The build failed; the whole output is in $log" >&2
    exit 1
fi
[ -t 1 ] && printf '\r\033[K'
echo "Built in $((SECONDS - start)) s: build/bin/tq3-decoder, build/bin/tq3-cli"
