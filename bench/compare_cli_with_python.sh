#!/usr/bin/env bash
# Times tq3-cli against the Python reference decoder on the same 12 MB capture, side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/tq3-make-samples --capture 75000 "$work/capture.kss"
size=$(stat -c %s "$work/capture.kss")
now() { date +%s.%N; }
t0=$(now); build/bin/tq3-cli --type 1 -o "$work/cli.csv" "$work/capture.kss" 2>/dev/null; t1=$(now)
/usr/bin/python3 bench/reference_decoder.py "$work/capture.kss" > "$work/python.csv"; t2=$(now)
awk -v s="$size" -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
    cli = b - a; py = c - b;
    printf "capture: %.1f MB\ntq3-cli: %.3f s (%.0f MB/s)\npython:  %.3f s (%.1f MB/s)\nratio:   %.0fx\n",
           s / 1e6, cli, s / 1e6 / cli, py, s / 1e6 / py, py / cli }'
echo "records: cli $(($(wc -l < "$work/cli.csv") - 1)), python $(($(wc -l < "$work/python.csv") - 1))"
