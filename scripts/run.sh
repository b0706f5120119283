#!/usr/bin/env bash
# Builds the programs and starts the TQ-3 Telemetry Decoder window with the sample capture.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The window makes ~/.config/tq3/conf.ini from the sample at its first start (a conf.ini in
# build/bin, from earlier runs, still wins).
sample=samples/2022-02-05_tq3.kss
# Prints a few channels of the newest record in a CSV export: newest CSV "NAME|NAME|...".
newest() {
    awk -F';' -v wanted="$2" '
        NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
        NR == 2 { first = $1 }
        { last = $0 }
        END {
            split(last, value, ";")
            printf "  %d records from %s to %s; the newest:\n", NR - 1, first, value[1]
            n = split(wanted, names, "|")
            for (k = 1; k <= n; k++)
                if (names[k] in column) printf "    %-16s %g\n", names[k], value[column[names[k]]]
        }' "$1"
}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat <<TEXT
No display to show the window on (DISPLAY is not set). A station needs none: tq3-cli runs
as the service tq3-station, five lines from install to journal under "Station at boot" in
README.md. To see the window, run this from a desktop session or over SSH with 'ssh -X'.
Meanwhile, what tq3-cli decodes from the sample capture $sample:
TEXT
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    build/bin/tq3-cli --type 1 -o "$work/type1.csv" "$sample" 2>&1 | sed 's/^/  /'
    build/bin/tq3-cli --type 2 -o "$work/type2.csv" "$sample" 2>/dev/null
    echo "Frame type 1:"
    newest "$work/type1.csv" "Current State|Raw SP1|Raw SP2|Magfield X|Magfield Y|Magfield Z"
    echo "Frame type 2:"
    newest "$work/type2.csv" "Battery Voltage|Current In 1|Temperature 1|Temperature 2|Boot Counter"
    echo "Every channel as CSV: build/bin/tq3-cli [--type 2] $sample"
    exit 0
fi
# The first start shows data: the sample capture, read as "Open KISS File" would. The copy
# in the build's samples folder is opened: the window never adds its made-up frames to the
# user's mission archive.
exec build/bin/tq3-decoder "$@" build/share/tq3/samples/2022-02-05_tq3.kss
