#!/usr/bin/env bash
# Times tq3-cli against the Python reference decoder on the same 12 MB capture, side by side:
# tq3-cli five times (the median counts), the Python decoder once, both on the same CPU (the
# two CPUs of a virtual machine can differ in speed by half).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/tq3-make-samples --capture 75000 "$work/capture.kss"
size=$(stat -c %s "$work/capture.kss")
now() { date +%s.%N; }
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)
cli_times=()
for _ in 1 2 3 4 5; do
    t0=$(now)
    "${pin[@]}" build/bin/tq3-cli --type 1 -o "$work/cli.csv" "$work/capture.kss" 2>/dev/null
    t1=$(now)
    cli_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')")
done
cli=$(printf '%s\n' "${cli_times[@]}" | sort -n | sed -n 3p)
t0=$(now)
"${pin[@]}" /usr/bin/python3 bench/reference_decoder.py "$work/capture.kss" > "$work/python.csv"
t1=$(now)
awk -v s="$size" -v cli="$cli" -v a="$t0" -v b="$t1" -v runs="${cli_times[*]}" 'BEGIN {
    py = b - a;
    printf "capture: %.1f MB\ntq3-cli: %.3f s median of %s (%.0f MB/s)\npython:  %.3f s (%.1f MB/s)\nratio:   %.0fx\n",
           s / 1e6, cli, runs, s / 1e6 / cli, py, s / 1e6 / py, py / cli }'
echo "records: cli $(($(wc -l < "$work/cli.csv") - 1)), python $(($(wc -l < "$work/python.csv") - 1))"
