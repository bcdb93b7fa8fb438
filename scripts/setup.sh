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
  python3 python3-pil imagemagick
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
