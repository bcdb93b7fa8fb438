#!/usr/bin/env bash
# Cross-builds the Windows programs (uze-upgrade.exe, the native windows; uze-upgrade-cli.exe) and
# tests with Debian's mingw-w64 (posix threads) and packs what Windows users get: the setup,
# build/windows/uze-upgrade-setup-<version>.exe (NSIS, packaging/windows/uze-upgrade.nsi), and the
# zip for those who copy the programs themselves, build/windows/uze-upgrade-windows-<version>.zip.
# Installs what it needs (idempotent: asks apt only when something is missing).
#   scripts/build-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler; GoogleTest's sources (googletest), built for the target; the JSON headers the
# records use (nlohmann-json3-dev, headers only); zip and NSIS (makensis) for the delivery.
PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest nlohmann-json3-dev zip nsis)
scripts/install-packages.sh --no-recommends "${PACKAGES[@]}"

dir=build/windows/build
werror=OFF
if [[ -n "${CI:-}" ]]; then werror=ON; fi
# Line tables only: what users get is stripped (below), and the tests' backtraces under Wine need no
# more; a fifth quicker to build than full debug information.
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DUZE_BUILD_UI=OFF -DUZE_WERROR="$werror" >/dev/null
cmake --build "$dir" -j "$(nproc)"

# The zip: the windowed program (native windows) and the terminal program without their debug
# information, and how to use them (CRLF lines).
version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
title=$(grep -rhoP 'ApplicationTitle\[\] = "\K[^"]*' src | head -n1)
name=uze-upgrade-windows-$version
stage=build/windows/zip/$name
rm -rf build/windows/zip "build/windows/$name.zip"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/uze-upgrade.exe" "$dir/src/win32ui/uze-upgrade.exe"
x86_64-w64-mingw32-strip -o "$stage/uze-upgrade-cli.exe" "$dir/src/uze-upgrade-cli.exe"
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
(cd build/windows/zip && zip -q -r "../$name.zip" "$name")
echo "Windows zip: build/windows/$name.zip"

# The setup: both programs and the text, as staged for the zip; it looks for the mutex that the
# programs hold while they run.
setup=build/windows/uze-upgrade-setup-$version.exe
running_mark=$(grep -hoP 'RunningMarkName\[\] = "\K[^"]*' src/app/RunningMark.h)
makensis -V2 -DTITLE="$title" -DVERSION="$version" -DSTAGE="$PWD/$stage" -DOUTFILE="$PWD/$setup" \
  -DRUNNING_MARK="$running_mark" packaging/windows/uze-upgrade.nsi
echo "Windows setup: $setup"
