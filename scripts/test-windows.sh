#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs them under Wine: the tests
# that need no pseudo-terminal, then whole upgrades of both paths by the Windows terminal program
# (uze-upgrade-cli.exe) against the simulated panel (test_wine, built natively), with the panel's
# flash and memory compared byte for byte and the records checked. Wine runs in a prefix of its
# own under build/windows, quietly. A test that fails is a fault: nothing is run twice.
#   scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh

# Wine (64-bit only; the programs are 64-bit).
PACKAGES=(wine wine64)
scripts/install-packages.sh --no-recommends "${PACKAGES[@]}"

# The simulated panel's side, built natively like scripts/build.sh does.
werror=OFF
if [[ -n "${CI:-}" ]]; then werror=ON; fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUZE_WERROR="$werror" >/dev/null
cmake --build build/release -j "$(nproc)" --target test_wine

export WINEPREFIX=$PWD/build/windows/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers at the prefix's creation, and no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "== creating the Wine prefix"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi

# One Wine server for the whole run (each program would otherwise start its own), stopped at the
# end. Its services are started here, away from the tests' output: a service started by a test
# program would inherit that program's output pipe and keep it open after the program ends.
wineserver --persistent >/dev/null 2>&1 </dev/null
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
wine cmd /c exit >/dev/null 2>&1 </dev/null

echo "== Windows tests under Wine"
ctest --test-dir build/windows/build --output-on-failure --timeout 300

echo "== whole upgrades by the Windows terminal program under Wine"
export UZE_WINE_PROGRAM=$PWD/build/windows/build/src/uze-upgrade-cli.exe
build/release/tests/test_wine
