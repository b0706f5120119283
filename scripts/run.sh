#!/usr/bin/env bash
# Builds the project and starts the TQ-3 Telemetry Decoder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
echo "Decoding the sample capture with tq3-cli:" >&2
exec build/bin/tq3-cli samples/2022-02-05_tq3.kss
