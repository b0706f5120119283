#!/usr/bin/env bash
# A hundred stations at once: one PostgreSQL server (a throwaway one of
# tests/archive/postgres_server.sh, as the postgres user), WRITERS KISS servers and WRITERS
# "tq3-cli --live" writers into one archive, each writer's frames overlapping half of the next
# one's; the server is restarted for 3 s a quarter into the run. Prints what was sent, archived and kept, the
# time from a frame's sending to its reception being readable, peak memory per writer and the
# server's connections (bench/hundred_stations.py). TQ3_CLI may name another tq3-cli to run.
#   bench/hundred_stations.sh [WRITERS [HALF [INTERVAL_MS]]]
# Defaults: 100 writers, 200 frames in each half, a frame every 100 ms from each KISS server.
set -euo pipefail
cd "$(dirname "$0")/.."
writers=${1:-100}
half=${2:-200}
interval=${3:-100}
[ -x build/bin/tq3-cli ] && [ -x build/bin/tq3-make-samples ] || {
    echo "build tq3-cli and tq3-make-samples first" >&2
    exit 1
}
work=$(mktemp -d)
state=$work/postgres_url
trap 'bash tests/archive/postgres_server.sh stop "$state"; rm -rf "$work"' EXIT
export TQ3_POSTGRES_MAX_CONNECTIONS=$((writers + 20))
bash tests/archive/postgres_server.sh start "$state"
url=$(cat "$state")
build/bin/tq3-make-samples --capture $(((writers + 1) * half * 11 / 10 + 100)) "$work/capture.kss"
# The archive is made once, before the writers open it together.
build/bin/tq3-cli archive import --db "$url" /dev/null >/dev/null 2>&1 || true
seconds=$((2 * half * interval / 1000))
python3 bench/hundred_stations.py "$(realpath "${TQ3_CLI:-build/bin/tq3-cli}")" "$url" "$work/capture.kss" "$work" \
    tests/archive/postgres_server.sh "$state" "$writers" "$half" "$interval" \
    "$((seconds / 4))" 3
