#!/usr/bin/env bash
# Configures and builds one configuration: release (default, GCC) or asan (clang).
#   scripts/build.sh [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."

config=${1:-release}
case "$config" in
  release) dir=build/release; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  # Built by clang: it builds the sanitized tree in about 60 % of GCC's time (and a second
  # compiler's warnings come with it). No benchmarks there: they would time the sanitizers.
  asan)
    dir=build/asan
    flags=(-DCMAKE_BUILD_TYPE=Debug -DUZE_SANITIZE=ON -DUZE_BUILD_BENCH=OFF
           -DCMAKE_CXX_COMPILER=clang++)
    ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
werror=OFF
if [[ -n "${CI:-}" ]]; then werror=ON; fi

cmake -S . -B "$dir" -G Ninja "${flags[@]}" -DUZE_WERROR="$werror" >/dev/null
cmake --build "$dir" -j "$(nproc)"
