#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet; asks apt only
# when something is missing, so it is cheap to call every time.
#   scripts/install-packages.sh [--no-recommends] PACKAGE...
set -euo pipefail

options=()
if [[ "${1:-}" == "--no-recommends" ]]; then
  options+=(--no-install-recommends)
  shift
fi

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${options[@]}" "${missing[@]}"
fi
