#!/usr/bin/env bash
# Runs a command beside a load on this machine, as a technician's laptop has it: busy loops that
# never sleep, or bursts of short-lived processes that wake together (bench/Load.h). How the tests
# that keep real time, the stage under Wine and the benchmarks are tried on a busy machine.
#   scripts/load.sh busy -- COMMAND...              two busy loops per core (yes > /dev/null)
#   scripts/load.sh busy --per-core 1 -- COMMAND...
#   scripts/load.sh burst -- COMMAND...             every 50 ms, 8 processes of 3 ms of work
#   scripts/load.sh burst --period-ms 20 --processes 4 --work-ms 5 -- COMMAND...
# Builds uze-load in build/release when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

load=build/release/bench/uze-load
if [[ ! -x $load ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release --target uze-load >/dev/null
fi
exec "$load" "$@"
