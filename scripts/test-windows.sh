#!/usr/bin/env bash
# Cross-builds the Windows programs and their setup (scripts/build-windows.sh) and runs them under
# Wine: the tests that need no pseudo-terminal; the setup, over an older version and refusing while
# the programs run; the windows at a raised DPI; then
# (test_wine, built natively) whole upgrades of both paths by the terminal program
# (uze-upgrade-cli.exe) and through the windows of the windowed program (uze-upgrade.exe, worked by
# uze-window-driver.exe and once by real keys) against simulated panels, with the panels' flash and
# memory compared byte for byte. Wine runs in a prefix of its own under build/windows, quietly, on
# a virtual display of its own. A test that fails is a fault: nothing is run twice.
#   scripts/test-windows.sh              builds what it needs, then runs
#   scripts/test-windows.sh --build-only builds only
#   scripts/test-windows.sh --cross-only builds only the Windows side and the Wine prefix (for a
#                                        caller that builds test_wine in build/release itself, as
#                                        scripts/test.sh does beside other work)
#   scripts/test-windows.sh --no-build   runs what an earlier --build-only built
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  "" | --build-only | --cross-only | --no-build) ;;
  *) echo "unknown option: $mode" >&2; exit 2 ;;
esac

if [[ $mode != --no-build ]]; then
  scripts/build-windows.sh

  if [[ $mode != --cross-only ]]; then
    # The simulated panel's side, built natively like scripts/build.sh does.
    werror=OFF
    if [[ -n "${CI:-}" ]]; then werror=ON; fi
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUZE_WERROR="$werror" >/dev/null
    cmake --build build/release -j "$(nproc)" --target test_wine
  fi
fi

# Wine, with a display of its own (see there); installed, and its prefix made, by the build.
source scripts/wine-session.sh
if [[ $mode == --build-only || $mode == --cross-only ]]; then exit 0; fi

echo "== Windows tests under Wine"
ctest --test-dir build/windows/build --output-on-failure --timeout 300

scripts/test-windows-setup.sh
scripts/test-windows-dpi.sh

echo "== whole upgrades under Wine: by the terminal program and through the windows"
export UZE_WINE_PROGRAM=$PWD/build/windows/build/src/uze-upgrade-cli.exe
export UZE_WINE_WINDOWED=$PWD/build/windows/build/src/win32ui/uze-upgrade.exe
export UZE_WINE_DRIVER=$PWD/build/windows/build/tests/uze-window-driver.exe
build/release/tests/test_wine
