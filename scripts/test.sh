#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in the release build and
# once under AddressSanitizer + UndefinedBehaviorSanitizer.
#   scripts/test.sh            both configurations
#   scripts/test.sh release    one of them
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

configs=("$@")
if ((${#configs[@]} == 0)); then configs=(release asan); fi

# Most tests wait on the line or on the clock, not on the processor: run several at once. The tests
# that keep real time run fewer at once, one more than there are cores: several of them together
# beside other work on the machine can leave a simulated panel's thread waiting longer than the
# tool waits for its answer.
jobs=$(($(nproc) * 4))
realtimeJobs=$(($(nproc) + 1))

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp

for config in "${configs[@]}"; do
  echo "== $config build"
  scripts/build.sh "$config"
  echo "== $config tests"
  # The tests that keep real time run after the others, among themselves only: nothing that drives
  # a whole upgrade flat out competes with them (see tests/RealTimeTests.cmake).
  ctest --test-dir "build/$config" -j "$jobs" --output-on-failure --timeout 600 -LE realtime
  echo "== $config tests that keep real time"
  ctest --test-dir "build/$config" -j "$realtimeJobs" --output-on-failure --timeout 600 -L realtime
done

# The Windows build, its tests and whole upgrades under Wine (uses the release build tree above).
if [[ " ${configs[*]} " == *" release "* ]]; then
  echo "== windows"
  scripts/test-windows.sh
fi

# The Debian package installs and starts (needs the release build above).
if [[ " ${configs[*]} " == *" release "* ]]; then
  echo "== package"
  scripts/package.sh --check
fi

# libFuzzer targets (clang, ASan + UBSan), a short run each, with the sanitizer configuration.
if [[ " ${configs[*]} " == *" asan "* ]]; then
  echo "== fuzz"
  scripts/fuzz.sh 20
fi
