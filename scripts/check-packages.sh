#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh left in build/packages/: what each holds,
# what it depends on, the hardening of the binaries, that systemd accepts the station's units
# as installed, and that the programs unpacked from them run. Runs as root (the units are
# verified in a mount namespace of its own, with the package laid over /usr).
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check-packages: $*" >&2; exit 1; }
station=$(ls build/packages/tq3-cli_*.deb 2>/dev/null) || fail "no tq3-cli package"
window=$(ls build/packages/tq3-decoder_*.deb 2>/dev/null) || fail "no tq3-decoder package"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

holds() { # package, paths it must hold
    local deb=$1 contents
    shift
    contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
    for path in "$@"; do
        grep -qx "\./$path" <<<"$contents" || fail "$(basename "$deb") lacks /$path"
    done
}
holds "$station" usr/bin/tq3-cli "usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/tq3/tq3-archive-postgres.so" \
      usr/share/man/man1/tq3-cli.1.gz usr/share/tq3/samples/2022-02-05_tq3.kss \
      usr/share/tq3/samples/satnogs_tq3.csv usr/share/tq3/samples/conf.ini \
      usr/share/doc/tq3-cli/copyright usr/share/doc/tq3-cli/README.md \
      usr/share/bash-completion/completions/tq3-cli \
      usr/lib/systemd/system/tq3-station.service usr/lib/systemd/system/tq3-station@.service \
      usr/lib/sysusers.d/tq3.conf usr/lib/tmpfiles.d/tq3.conf
# The station's own configuration is the administrator's: never shipped, so an unconfigured
# install stays quiet; its sample is.
dpkg-deb --contents "$station" | grep -q '\./etc/' && fail "tq3-cli installs into /etc"
[ -f samples/station.conf ] && holds "$station" usr/share/tq3/samples/station.conf
holds "$window" usr/bin/tq3-decoder usr/share/applications/tq3-decoder.desktop \
      usr/share/icons/hicolor/scalable/apps/tq3-decoder.svg \
      usr/share/icons/hicolor/48x48/apps/tq3-decoder.png \
      usr/share/man/man1/tq3-decoder.1.gz usr/share/doc/tq3-decoder/copyright \
      usr/share/doc/tq3-decoder/docs/window.png
dpkg-deb --contents "$station" | grep -q 'usr/bin/tq3-decoder' && fail "tq3-cli holds the window"
dpkg-deb --contents "$station" | grep -q '\.png$' && fail "tq3-cli holds the window's screenshots"

station_depends=$(dpkg-deb --field "$station" Depends)
window_depends=$(dpkg-deb --field "$window" Depends)
for lib in libc6 libstdc++6 libsqlite3-0 libpq5 libcurl4; do
    grep -q "\b$lib\b" <<<"$station_depends" || fail "tq3-cli does not depend on $lib: $station_depends"
done
# The station tools never need the window toolkit; and no Qt at all once tq3-cli links none.
grep -qE 'libqt6(gui|widgets)' <<<"$station_depends" && fail "tq3-cli depends on Qt widgets: $station_depends"
dpkg-deb -x "$station" "$work/root"
if ! readelf -d "$work/root/usr/bin/tq3-cli" | grep -q 'libQt6'; then
    grep -q 'libqt6' <<<"$station_depends" && fail "tq3-cli depends on Qt: $station_depends"
fi
for dep in "tq3-cli (= " libqt6widgets6 libqcustomplot; do
    grep -qF "$dep" <<<"$window_depends" || fail "tq3-decoder does not depend on $dep: $window_depends"
done

# The binaries carry Debian's hardening: position independent, read-only relocations bound at
# start, fortified string and memory calls.
dpkg-deb -x "$window" "$work/root"
for binary in usr/bin/tq3-cli usr/bin/tq3-decoder \
              "usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/tq3/tq3-archive-postgres.so"; do
    elf="$work/root/$binary"
    readelf -h "$elf" | grep 'Type: *DYN' >/dev/null || fail "/$binary is not position independent"
    readelf -lW "$elf" | grep GNU_RELRO >/dev/null || fail "/$binary lacks read-only relocations"
    readelf -dW "$elf" | grep -E 'BIND_NOW|FLAGS.*\bNOW\b' >/dev/null || fail "/$binary is not bound at start"
    readelf --dyn-syms -W "$elf" | grep '__[a-z0-9_]*_chk@' >/dev/null || fail "/$binary is not fortified"
done

# systemd takes the units as installed: the package laid over /usr in a mount namespace of
# this check's own, so the command, the manual page and the units are where they will be.
verified=$(unshare --mount sh -c 'mount -t overlay tq3-check -o "lowerdir=$1/usr:/usr" /usr &&
    cd /usr/lib/systemd/system &&
    systemd-analyze verify tq3-station.service tq3-station@second.service 2>&1' _ "$work/root") ||
    fail "systemd-analyze verify refuses the units: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify warns: $verified"

# The unpacked programs run.
lines=$("$work/root/usr/bin/tq3-cli" "$work/root/usr/share/tq3/samples/2022-02-05_tq3.kss" \
        2>/dev/null | wc -l)
[ "$lines" -eq 37 ] || fail "the packaged tq3-cli does not decode the packaged sample"
QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/tq3-decoder" --version >/dev/null ||
    fail "the packaged tq3-decoder does not start"
echo "check-packages: tq3-cli depends on $station_depends"
echo "check-packages: tq3-decoder depends on $window_depends"
for deb in "$station" "$window"; do
    echo "check-packages: $(basename "$deb"): $(du -k "$deb" | cut -f1) kB, installed $(dpkg-deb --field "$deb" Installed-Size) kB"
done
