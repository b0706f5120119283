#!/usr/bin/env bash
# Times "tq3-cli archive import" of the same files into a new SQLite archive and into a new
# PostgreSQL archive, side by side in one run: a KISS capture (300 MB by default) and a SatNOGS
# export. The PostgreSQL server is a throwaway one of tests/archive/postgres_server.sh.
#   bench/compare_archive_engines.sh [CAPTURE_FRAMES [SATNOGS_LINES]]
# TQ3_CLI may name another tq3-cli to time (an earlier build, say).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-1580000}
lines=${2:-900000}
cli=${TQ3_CLI:-build/bin/tq3-cli}
[ -x "$cli" ] && [ -x build/bin/tq3-make-samples ] || {
    echo "build tq3-cli and tq3-make-samples first" >&2
    exit 1
}
work=$(mktemp -d)
state=$work/postgres_url
trap 'bash tests/archive/postgres_server.sh stop "$state"; rm -rf "$work"' EXIT
bash tests/archive/postgres_server.sh start "$state"
url=$(cat "$state")
build/bin/tq3-make-samples --capture "$frames" "$work/capture.kss"
build/bin/tq3-make-samples --satnogs "$lines" "$work/satnogs.csv"
now() { date +%s.%N; }
# time_import NAME FILE DB: seconds of one import into a new archive
time_import() {
    local t0 t1
    t0=$(now)
    "$cli" archive import --db "$3" "$2" >/dev/null
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }'
}
psql_do() { psql -X -q -t -A "$url" -c "$1"; }
for input in capture.kss satnogs.csv; do
    rm -f "$work"/a.sqlite*
    psql_do "DROP SCHEMA IF EXISTS tq3 CASCADE" >/dev/null 2>&1
    size=$(stat -c %s "$work/$input")
    sqlite=$(time_import sqlite "$work/$input" "$work/a.sqlite")
    postgres=$(time_import postgres "$work/$input" "$url")
    rows=$(psql_do "SELECT count(*) FROM tq3.frame")
    awk -v n="$input" -v s="$size" -v a="$sqlite" -v b="$postgres" -v r="$rows" 'BEGIN {
        printf "%-12s %6.0f MB  %8d frames  SQLite %6.1f s  PostgreSQL %6.1f s  ratio %.1fx\n",
               n, s / 1e6, r, a, b, b / a }'
done
