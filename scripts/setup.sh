#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the tool need.
# Idempotent: asks apt only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  libgtest-dev libgmock-dev
  nlohmann-json3-dev
  qt6-base-dev libgl1-mesa-dev
  xvfb xauth x11-utils fonts-liberation fonts-dejavu-core
  dbus
  python3 python3-pil imagemagick
  clang libclang-rt-14-dev
)

"$(dirname "$0")"/install-packages.sh "${PACKAGES[@]}"
