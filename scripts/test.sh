#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in the release build and
# once under AddressSanitizer + UndefinedBehaviorSanitizer; then the Windows build under Wine, the
# Debian package and the fuzz targets' short runs. Prints each stage's time at the end.
#   scripts/test.sh            both configurations, and everything that needs them
#   scripts/test.sh release    one of them (asan: the same)
#
# The order keeps both processors busy with builds for as long as there is something to build, and
# runs the tests that hold their clocks beside them: each build is made once and used by every stage
# that needs it (the package comes from the release build, the Windows tests from the one Windows
# build). The builds, and whatever runs beside Wine, run at the lowest priority.
#   1. the release build, then the release tests and the package, beside the Windows build (which
#      fills what the release build leaves of the processors);
#   2. the Windows tests and whole upgrades under Wine, beside the asan build, the asan tests that
#      hold their clocks and the fuzz targets' short runs (the three at nice 19);
#   3. the tests that keep real time, of both builds at once, with nothing else running: on a
#      virtual machine, even a panel's thread at real-time priority was seen held back 0.12 s while
#      both processors were building.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

configs=("$@")
if ((${#configs[@]} == 0)); then configs=(release asan); fi
has() { [[ " ${configs[*]} " == *" $1 "* ]]; }

# Most tests wait on the line or on the clock, not on the processor: run several at once. The tests
# that keep real time spend nearly all of it waiting for the line (the 104 of them take about a
# tenth of a core together), so several run at once; what keeps their time is their threads'
# priority. Not many more: a dozen of them starting their programs and panels together make a burst
# of their own.
jobs=$(($(nproc) * 4))
realtimeJobs=$(($(nproc) * 3))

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

# Runs two stages side by side: the first in the foreground, the second (heavy work: builds, which
# run at the lowest priority) in the background with its output in a log of its own, shown when it
# ends. Each
# is a function that stops at its first failure (bash ignores set -e in functions whose status is
# tested, hence the explicit returns below). Fails when either fails.
side_by_side() {
  local name=$1 foreground=$2 background=$3
  echo "== $name: $foreground, with $background beside it ($logs/$background.log)"
  local from=$SECONDS
  (
    set +e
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
  stageNames+=("$foreground (beside $background)" "$background (beside $foreground)"
               "  both, side by side")
  stageSeconds+=("$foregroundSeconds" "$(cat "$logs/$background.seconds" 2>/dev/null || echo 0)"
                 $((SECONDS - from)))
  if ((backgroundStatus != 0)); then echo "FAILED: $background (exit $backgroundStatus)" >&2; fi
  if ((foregroundStatus != 0)); then echo "FAILED: $foreground (exit $foregroundStatus)" >&2; fi
  ((foregroundStatus == 0 && backgroundStatus == 0))
}

# --- What the phases run. Builds and the fuzz runs at nice 19, below every test.
lowly() { nice -n 19 "$@"; }
# The release tree, with the native side of the Windows tests (test_wine).
build_release() {
  scripts/build.sh release || return
  cmake --build build/release -j "$(nproc)" --target test_wine
}
build_asan() { lowly scripts/build.sh asan; }
tests_release() {
  ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600 -LE realtime
}
realtime_release() {
  ctest --test-dir build/release -j "$realtimeJobs" --output-on-failure --timeout 600 -L realtime
}
tests_asan_on_clocks() {
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600 -LE realtime
}
realtime_asan() {
  ctest --test-dir build/asan -j "$realtimeJobs" --output-on-failure --timeout 600 -L realtime
}
# The release build and everything that needs it but Wine: its tests, and the Debian package,
# installed and started.
release_build_tests_and_package() {
  echo "-- the release build"
  build_release || return
  echo "-- the release tests"
  tests_release || return
  echo "-- the package"
  scripts/package.sh --check
}
# The Windows programs, their setup and test programs, and the Wine prefix.
windows_build() { lowly scripts/test-windows.sh --cross-only; }
wine_stage() { scripts/test-windows.sh --no-build; }
# The asan build, the asan tests that hold their clocks while the panel is behind, and the fuzz
# targets' short runs.
asan_build_tests_and_fuzz() {
  build_asan || return
  echo "-- the asan tests that hold their clocks"
  tests_asan_on_clocks || return
  echo "-- fuzz"
  lowly scripts/fuzz.sh 20
}

# Beside Wine, the asan tests too run at nice 19: at nice 0 they held the windowed program under
# Wine back from ending its run within 30 s of the session's end.
# (side_by_side runs it in a subshell of its own, which is the one reniced.)
asan_build_tests_and_fuzz_lowly() {
  renice -n 19 -p "$BASHPID" >/dev/null
  asan_build_tests_and_fuzz
}

# --- The phases.
if has release; then
  side_by_side "release build and tests, the Windows build" release_build_tests_and_package windows_build
  if has asan; then
    side_by_side "Wine, the asan build and tests" wine_stage asan_build_tests_and_fuzz_lowly
    side_by_side "the tests that keep real time" realtime_asan realtime_release
  else
    stage "windows: tests and whole upgrades under Wine" wine_stage
    stage "release tests that keep real time" realtime_release
  fi
else
  stage "asan build and tests, fuzz" asan_build_tests_and_fuzz
  stage "asan tests that keep real time" realtime_asan
fi
