#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need, when missing.
set -euo pipefail
packages=(g++ cmake make libgtest-dev libbenchmark-dev qt6-base-dev libqcustomplot-dev
          xvfb xauth python3 python3-construct libsqlite3-dev libpq-dev postgresql clang
          libclang-rt-14-dev libasio-dev)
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
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
