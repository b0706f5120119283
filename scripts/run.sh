#!/usr/bin/env bash
# Builds the programs and starts the TQ-3 Telemetry Decoder window with the sample capture.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The window reads conf.ini beside the executable: start from the sample one.
[ -f build/bin/conf.ini ] || cp samples/conf.ini build/bin/conf.ini
sample=samples/2022-02-05_tq3.kss
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<TEXT
No display to show the window on (DISPLAY is not set). To see it, run this from a desktop
session, over SSH with 'ssh -X', or on a virtual display: Xvfb :9 & DISPLAY=:9 bash $0
Meanwhile, what tq3-cli decodes from the sample capture $sample:
TEXT
    csv=$(mktemp)
    trap 'rm -f "$csv"' EXIT
    build/bin/tq3-cli --type 1 -o "$csv" "$sample" 2>&1 | sed 's/^/  /'
    # The newest type-1 record, a few of its 89 channels by name.
    awk -F';' '
        NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
        NR == 2 { first = $1 }
        { last = $0 }
        END {
            n = split(last, value, ";")
            printf "  type-1 records from %s to %s; the newest:\n", first, value[1]
            split("Raw SP1|Raw SP2|Raw SP3|Raw SP4|Magfield X|Magfield Y|Magfield Z|Ref Voltage", names, "|")
            for (k = 1; k <= 8; k++)
                if (names[k] in column) printf "    %-12s %g\n", names[k], value[column[names[k]]]
        }' "$csv"
    echo "  Every channel as CSV: build/bin/tq3-cli $sample (--type 2 for the other frame type)"
    exit 0
fi
# The first start shows data: the sample capture, read as "Open KISS File" would.
exec build/bin/tq3-decoder "$@" "$sample"
