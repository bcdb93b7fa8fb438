#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in the release build and
# once under AddressSanitizer + UndefinedBehaviorSanitizer; then the Windows build under Wine, the
# Debian package and the fuzz targets' short runs. Prints each stage's time at the end.
#   scripts/test.sh            both configurations, and everything that needs them
#   scripts/test.sh release    one of them (asan: the same)
#
# The order keeps the processors busy and the tests that keep real time alone. Each build is made
# once and used by every stage that needs it (the package comes from the release build, the Windows
# tests from the one Windows build). Tests that hold their clock while the simulated panel is behind
# run beside the next build, which runs at a lower priority. The tests that keep real time and the
# whole upgrades under Wine run last, one phase after the other, with nothing else running.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

configs=("$@")
if ((${#configs[@]} == 0)); then configs=(release asan); fi
has() { [[ " ${configs[*]} " == *" $1 "* ]]; }

# Most tests wait on the line or on the clock, not on the processor: run several at once. The tests
# that keep real time run fewer at once, one more than there are cores (see tests/RealTimeTests.cmake).
jobs=$(($(nproc) * 4))
realtimeJobs=$(($(nproc) + 1))

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp

logs=build/test-logs
mkdir -p "$logs"

# --- Stage times: name, seconds; printed at the end, failed or not.
stageNames=()
stageSeconds=()
started=$SECONDS
print_times() {
  local status=$?
  echo
  echo "== stage times"
  local i
  for i in "${!stageNames[@]}"; do printf '  %6d s  %s\n' "${stageSeconds[$i]}" "${stageNames[$i]}"; done
  printf '  %6d s  the whole command%s\n' $((SECONDS - started)) "$([[ $status -eq 0 ]] || echo ", which failed")"
}
trap print_times EXIT

# Runs a stage in the foreground, timed.
stage() {
  local name=$1
  shift
  echo "== $name"
  local from=$SECONDS
  "$@"
  stageNames+=("$name")
  stageSeconds+=($((SECONDS - from)))
}

# Runs two stages side by side: the first in the foreground, the second (heavy work: builds, at a
# lower priority) in the background with its output in a log of its own, shown when it ends. Each
# is a function that stops at its first failure (bash ignores set -e in functions whose status is
# tested, hence the explicit returns below). Fails when either fails.
side_by_side() {
  local name=$1 foreground=$2 background=$3
  echo "== $name: $foreground, with $background beside it ($logs/$background.log)"
  local from=$SECONDS
  (
    set +e
    renice -n 10 -p "$BASHPID" >/dev/null
    backgroundFrom=$SECONDS
    "$background" >"$logs/$background.log" 2>&1
    echo $? >"$logs/$background.status"
    echo $((SECONDS - backgroundFrom)) >"$logs/$background.seconds"
  ) &
  local pid=$!
  local foregroundStatus=0
  "$foreground" || foregroundStatus=$?
  local foregroundSeconds=$((SECONDS - from))
  wait "$pid" || true
  echo "== $background (beside $foreground)"
  cat "$logs/$background.log"
  local backgroundStatus
  backgroundStatus=$(cat "$logs/$background.status" 2>/dev/null || echo 1)
  stageNames+=("$foreground (beside $background)" "$background (beside $foreground, at nice 10)"
               "  both, side by side")
  stageSeconds+=("$foregroundSeconds" "$(cat "$logs/$background.seconds" 2>/dev/null || echo 0)"
                 $((SECONDS - from)))
  if ((backgroundStatus != 0)); then echo "FAILED: $background (exit $backgroundStatus)" >&2; fi
  if ((foregroundStatus != 0)); then echo "FAILED: $foreground (exit $foregroundStatus)" >&2; fi
  ((foregroundStatus == 0 && backgroundStatus == 0))
}

# --- What the phases run.
build_release() { scripts/build.sh release; }
build_asan() { scripts/build.sh asan; }
tests_release() {
  ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600 -LE realtime
}
tests_asan() {
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600 -LE realtime
}
realtime_release() {
  ctest --test-dir build/release -j "$realtimeJobs" --output-on-failure --timeout 600 -L realtime
}
realtime_asan() {
  ctest --test-dir build/asan -j "$realtimeJobs" --output-on-failure --timeout 600 -L realtime
}
# Everything else that is built, once: the Windows programs, their setup and test_wine; the fuzz
# targets and their short runs; the Debian package from the release build, installed and started.
builds_and_checks() {
  if has release; then
    echo "-- the Windows build"
    scripts/test-windows.sh --build-only || return
    echo "-- the package"
    scripts/package.sh --check || return
  fi
  if has asan; then
    echo "-- fuzz"
    scripts/fuzz.sh 20 || return
  fi
}

# --- The phases.
if has release; then
  stage "release build" build_release
  if has asan; then
    side_by_side "release tests, asan build" tests_release build_asan
    side_by_side "asan tests, the other builds" tests_asan builds_and_checks
  else
    side_by_side "release tests, the other builds" tests_release builds_and_checks
  fi
else
  stage "asan build" build_asan
  side_by_side "asan tests, the other builds" tests_asan builds_and_checks
fi

# Nothing else runs from here on: the tests that keep real time, then the whole upgrades under Wine.
if has release; then stage "release tests that keep real time" realtime_release; fi
if has asan; then stage "asan tests that keep real time" realtime_asan; fi
if has release; then stage "windows: tests and whole upgrades under Wine" scripts/test-windows.sh --no-build; fi
