#!/usr/bin/env bash
# Builds the two Debian packages into build/packages/: tq3-cli (the station tools) and
# tq3-decoder (the window, which depends on tq3-cli), then checks them with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package
# Installed under /usr: the PostgreSQL engine module in /usr/lib/<multiarch>/tq3.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j"$(nproc)" --target tq3-cli tq3-decoder tq3_archive_postgres \
      tq3_install_files >/dev/null
rm -rf build/packages
(cd build && cpack -G DEB >/dev/null)
for deb in build/packages/*.deb; do
    echo "package: $deb ($(du -k "$deb" | cut -f1) kB)"
done
# Errors fail the build; warnings are printed.
if command -v lintian >/dev/null; then
    lintian --fail-on error build/packages/*.deb
fi
