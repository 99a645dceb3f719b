#!/usr/bin/env bash
# Runs ormavex on the shipped example; outputs go to ./out.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${BUILD_DIR:-build}/ormavex"
mkdir -p out
"$BIN" --help
"$BIN" vcarve examples/sign.svg out/sign_vcarve.nc --tool-angle 60 --flat-depth 0.5
