#!/usr/bin/env bash
# Builds the Debian package (build/release/*.deb). With --check, also installs it on this machine
# and starts the installed program offscreen for a moment, then removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh release
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls -t build/release/uze-unit-firmware-upgrade_*.deb | head -1)
echo "Package: $deb"

if [[ "${1:-}" == "--check" ]]; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq "./$deb" >/dev/null
  trap 'DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 remove -y -qq uze-unit-firmware-upgrade >/dev/null' EXIT
  for f in /usr/bin/uze-upgrade /usr/share/applications/uze-upgrade.desktop \
           /usr/share/icons/hicolor/{16x16,32x32,48x48,256x256}/apps/uze-upgrade.png; do
    [[ -e "$f" ]] || { echo "package check: $f is missing" >&2; exit 1; }
  done
  # Started offscreen, the program must still be running after two seconds.
  set +e
  QT_QPA_PLATFORM=offscreen timeout 2 /usr/bin/uze-upgrade
  status=$?
  set -e
  if [[ $status -ne 124 ]]; then
    echo "package check: the installed program ended early (exit $status)" >&2
    exit 1
  fi
  echo "package check: installed, started, removed"
fi
