#!/usr/bin/env bash
# Installs every Debian package that building, testing and running ormavex needs.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgeos-dev libpolyclipping-dev libspatialindex-dev
  libopencv-dev libqhull-dev
  libpng-dev libjpeg-dev libwebp-dev libtiff-dev  # picture files of the laser raster and the coverage image
  nlohmann-json3-dev libpugixml-dev libeigen3-dev
  libcairo2-dev libfontconfig-dev fonts-dejavu-core
  tk8.6-dev tcl8.6-dev xvfb xauth xdotool
  fonts-symbola fonts-wqy-microhei  # the viewer windows' symbols and Chinese texts
  linuxcnc-uspace libcgal-dev
  python3  # the include-layer check run by CTest
  clang libclang-rt-14-dev  # the fuzz targets: clang's libFuzzer and sanitizer runtimes
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
