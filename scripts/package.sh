#!/usr/bin/env bash
# Builds the two Debian packages into build/packages/: tq3-cli (the station tools and the
# station's systemd units) and tq3-decoder (the window, which depends on tq3-cli), then checks
# them with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package
# The packages are built in a tree of their own (build/deb, installed under /usr: the
# PostgreSQL engine module in /usr/lib/<multiarch>/tq3) with the hardening flags Debian builds
# its own packages with (fortify, stack protector, read-only relocations, bind now, PIE); the
# development tree build/ keeps its flags.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DTQ3_BUILD_TESTS=OFF -DTQ3_BUILD_BENCH=OFF \
      "-DCMAKE_CXX_FLAGS=$CPPFLAGS $CXXFLAGS" "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS" \
      "-DCMAKE_SHARED_LINKER_FLAGS=$LDFLAGS" "-DCMAKE_MODULE_LINKER_FLAGS=$LDFLAGS" >/dev/null
cmake --build build/deb -j"$(nproc)" --target tq3-cli tq3-decoder tq3_archive_postgres \
      tq3_install_files >/dev/null
rm -rf build/packages build/deb/packages
(cd build/deb && cpack -G DEB >/dev/null)
mkdir build/packages
mv build/deb/packages/*.deb build/packages/
for deb in build/packages/*.deb; do
    echo "package: $deb ($(du -k "$deb" | cut -f1) kB)"
done
# Any tag fails the build, pedantic and informational ones too, apart
# from those packaging/lintian-kept names with the reason each is kept.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning,info,pedantic --pedantic --display-info \
        --suppress-tags-from-file packaging/lintian-kept build/packages/*.deb
fi
