#!/usr/bin/env bash
# Starts or stops the throwaway PostgreSQL server of the archive tests.
#   postgres_server.sh start STATE   initdb in a fresh temporary directory, trust on 127.0.0.1,
#                                    a free port; writes the server's URL to STATE
#   postgres_server.sh stop STATE    stops that server and removes its directory
#   postgres_server.sh pause STATE   stops that server (fast), keeping its data
#   postgres_server.sh resume STATE  starts it again on the same port
# PostgreSQL refuses to run as root: as root the server runs as the postgres user.
set -euo pipefail
action=$1
state=$2

bindir=""
for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$candidate/initdb" ] && { bindir=$candidate; break; }
done
[ -n "$bindir" ] || bindir=$(dirname "$(command -v initdb)")

as_server() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

if [ "$action" = stop ]; then
    [ -f "$state.dir" ] || exit 0
    dir=$(cat "$state.dir")
    as_server "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    rm -f "$state" "$state.dir"
    exit 0
fi

start_on() { # port
    as_server "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $1 -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=${TQ3_POSTGRES_MAX_CONNECTIONS:-50}" start >/dev/null
}

if [ "$action" = pause ] || [ "$action" = resume ]; then
    dir=$(cat "$state.dir")
    if [ "$action" = pause ]; then
        as_server "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    else
        url=$(cat "$state")
        port=${url##*:}
        start_on "${port%%/*}"
    fi
    exit 0
fi

rm -f "$state"
dir=$(mktemp -d "${TMPDIR:-/tmp}/tq3_postgres_XXXXXX")
echo "$dir" > "$state.dir"
chmod 755 "$dir"
[ "$(id -u)" -eq 0 ] && chown postgres "$dir"
as_server "$bindir/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    exit 1
}
for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if start_on "$port"; then
        echo "postgresql://postgres@127.0.0.1:$port/postgres" > "$state"
        exit 0
    fi
done
cat "$dir/server.log" >&2
exit 1
