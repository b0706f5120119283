#!/usr/bin/env bash
# Installs the Debian packages that are missing: by default what building and running the
# programs need; --test adds what the tests, benchmarks, fuzzing and packages need,
# --package what building and checking the Debian packages needs.
set -euo pipefail
packages=(g++ cmake make qt6-base-dev libqcustomplot-dev libsqlite3-dev libpq-dev
          libasio-dev libcli11-dev help2man libcurl4-openssl-dev nlohmann-json3-dev
          libmosquitto-dev)
# systemd: systemd-analyze verifies the station's units (offline: no systemd needs to run).
package_tools=(dpkg-dev lintian desktop-file-utils bash-completion systemd)
case "${1:-}" in
    --test) packages+=(libgtest-dev libbenchmark-dev xvfb xauth python3 python3-construct
                       postgresql direwolf clang libclang-rt-14-dev mosquitto mosquitto-clients
                       python3-sgp4 "${package_tools[@]}") ;;
    --package) packages+=("${package_tools[@]}") ;;
    "") ;;
    *) echo "usage: install-deps.sh [--test|--package]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
