#!/usr/bin/env bash
# The history view over 10,000,000 frames on SQLite and PostgreSQL, side by side.
#   history_ten_million.sh BUILD_DIR [BENCH_DIR]
# The archives and the PostgreSQL server's data are built once and kept in BENCH_DIR
# (default: $TQ3_BENCH_DIR or /tmp/tq3_history_bench); the server is started for the run as
# the archive tests start theirs (as user postgres when run as root) and stopped after it.
set -euo pipefail
build=$1
dir=${2:-${TQ3_BENCH_DIR:-/tmp/tq3_history_bench}}
here=$(cd "$(dirname "$0")" && pwd)
server="$here/../tests/archive/postgres_server.sh"
mkdir -p "$dir"
state="$dir/postgres_url"
if [ -f "$state.dir" ] && [ -d "$(cat "$state.dir")/data" ]; then
    bash "$server" resume "$state"
else
    bash "$server" start "$state"
fi
trap 'bash "$server" pause "$state"' EXIT
TQ3_BENCH_POSTGRES_MARK="$dir/archive_10m.postgres.complete" \
    "$build/bin/history_ten_million_bench" "$dir/archive_10m.sqlite" "$(cat "$state")"
