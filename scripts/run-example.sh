#!/usr/bin/env bash
# Runs ormavex on the shipped example; outputs go to ./out.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${BUILD_DIR:-build}/ormavex"
mkdir -p out
"$BIN" --help
# The main job: the shipped sign drawing to G-code and its coverage image
# (out/sign.nc, out/sign_coverage.png).
"$BIN" toolpath examples/sign.svg out/sign.nc --tool-diameter 3.175
"$BIN" vcarve examples/sign.svg out/sign_vcarve.nc --tool-angle 60 --flat-depth 0.5
