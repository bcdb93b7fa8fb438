#!/usr/bin/env bash
# Configures and builds one configuration: release (default) or asan.
#   scripts/build.sh [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."

config=${1:-release}
case "$config" in
  release) dir=build/release; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build/asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DUZE_SANITIZE=ON) ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
werror=OFF
if [[ -n "${CI:-}" ]]; then werror=ON; fi

cmake -S . -B "$dir" -G Ninja "${flags[@]}" -DUZE_WERROR="$werror" >/dev/null
cmake --build "$dir" -j "$(nproc)"
