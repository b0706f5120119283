#!/usr/bin/env bash
# Start-up time of the window: from starting tq3-decoder until its window has been drawn (with
# the files named on the command line read), as the wall time of a run that ends right there
# (TQ3_QUIT_WHEN_SHOWN). Medians of 11 runs on CPU 0, with and without a 1000-frame capture.
#   bench/startup_bench.sh [BUILD_DIR]   (needs a display: starts Xvfb when DISPLAY is unset)
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill "$xvfb"' EXIT
if [ -z "${DISPLAY:-}" ]; then
    Xvfb :77 -screen 0 1280x1024x24 >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=:77
    sleep 1
fi
capture="$work/thousand.kss"
"$bin/tq3-make-samples" --capture 1000 "$capture"
cd "$work" # the window's status line shows the relative name
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
run() {
    for _ in $(seq 11); do
        start=$(date +%s%N)
        TQ3_QUIT_WHEN_SHOWN=1 taskset -c 0 "$bin/tq3-decoder" "$@" >/dev/null 2>&1
        echo $(( ($(date +%s%N) - start) / 1000000 ))
    done | median
}
echo "window shown, no file:          $(run) ms (median of 11)"
echo "window shown, 1000-frame file:  $(run thousand.kss) ms (median of 11)"
