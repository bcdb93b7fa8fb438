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
  # Another install running beside this one (scripts/test.sh builds side by side) is waited for.
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${options[@]}" "${missing[@]}"
fi
