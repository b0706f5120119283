#!/usr/bin/env bash
# Builds the project and starts the TQ-3 Telemetry Decoder window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The window reads conf.ini beside the executable: start from the sample one.
[ -f build/bin/conf.ini ] || cp samples/conf.ini build/bin/conf.ini
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to show the window on (DISPLAY is not set)." >&2
    echo "To see it, run this from a desktop session, or over SSH with 'ssh -X', or on a" >&2
    echo "virtual display with a viewer: Xvfb :9 & DISPLAY=:9 bash scripts/run.sh" >&2
    echo "Decoding the sample capture with tq3-cli instead:" >&2
    exec build/bin/tq3-cli samples/2022-02-05_tq3.kss
fi
# The first start shows data: the sample capture, read as "Open KISS File" would.
exec build/bin/tq3-decoder "$@" samples/2022-02-05_tq3.kss
