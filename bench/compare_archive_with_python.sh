#!/usr/bin/env bash
# Times "tq3-cli archive import" against the usual Python way (the construct decoder, then
# sqlite3 executemany in one transaction) on the same 12 MB capture, side by side, each as a
# user runs it (tq3-cli reads the next batch while one is written: it may use a second core;
# the Python script has one thread): a fresh archive five times and the re-import five times
# (medians count), the Python import three times (median). Prints both, their ratio and the
# archives' bytes per frame.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/tq3-make-samples --capture 75000 "$work/capture.kss"
size=$(stat -c %s "$work/capture.kss")
now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
fresh=() again=()
for _ in 1 2 3 4 5; do
    rm -f "$work"/cli.sqlite*
    t0=$(now)
    build/bin/tq3-cli archive import --db "$work/cli.sqlite" "$work/capture.kss" >/dev/null
    t1=$(now)
    fresh+=("$(seconds "$t0" "$t1")")
done
cli_bytes=$(stat -c %s "$work/cli.sqlite")
for _ in 1 2 3 4 5; do
    t0=$(now)
    build/bin/tq3-cli archive import --db "$work/cli.sqlite" "$work/capture.kss" >/dev/null
    t1=$(now)
    again+=("$(seconds "$t0" "$t1")")
done
pythons=()
for _ in 1 2 3; do
    rm -f "$work"/python.sqlite*
    t0=$(now)
    /usr/bin/python3 bench/reference_archive_import.py "$work/python.sqlite" "$work/capture.kss" >/dev/null
    t1=$(now)
    pythons+=("$(seconds "$t0" "$t1")")
done
python=$(median "${pythons[@]}")
py_bytes=$(stat -c %s "$work/python.sqlite")
awk -v s="$size" -v f="$(median "${fresh[@]}")" -v r="$(median "${again[@]}")" -v py="$python" \
    -v runs="${fresh[*]}" -v pyruns="${pythons[*]}" -v againruns="${again[*]}" -v cb="$cli_bytes" -v pb="$py_bytes" 'BEGIN {
    printf "capture:            %.1f MB, 75000 telemetry frames\n", s / 1e6
    printf "tq3-cli, fresh:     %.3f s median of %s\n", f, runs
    printf "tq3-cli, re-import: %.3f s median of %s\n", r, againruns
    printf "python, fresh:      %.3f s median of %s\n", py, pyruns
    printf "ratio:              %.1fx fresh, %.1fx re-import\n", py / f, py / r
    printf "bytes per frame:    %.0f tq3-cli, %.0f python\n", cb / 75000, pb / 75000 }'
