#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the benchmarks (bench/): whole
# upgrades by the programs as they are installed, each in a process of its own, against the
# simulated panel (uze-panel-sim, in another) at wire speed, beside the physical limit of the line:
# the terminal program on a plain line (without and with read-back verification) and through
# emulated USB adapters, the windowed program on the plain line (driven through a private virtual X
# display with xdotool, as a technician drives it), their CPU and reaction time, the windowed
# program's start-up, and several panels at once. Prints one table; docs/benchmarks.md says what it
# shows.
#   scripts/bench.sh                         every path, the terminal program plain (without and
#                                            with --verify) and through 1 and 16 ms adapters, the
#                                            windowed program plain, the start-up, and UZER2 on 1, 2,
#                                            4, 8, 16 and 32 panels at once (about 21 minutes)
#   scripts/bench.sh --runs 3                three runs of each (about 54 minutes)
#   scripts/bench.sh --paths UZE7 --lines plain --panels none     one path, plain line only
#   scripts/bench.sh --lines plain --programs cli --panels none --verify off,on
#                                            what --verify costs on each path (about 7 minutes)
#   scripts/bench.sh --limits                each path's limit stage by stage, without and with
#                                            --verify; runs nothing
#   scripts/bench.sh --help                  every option
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# The bench reads the virtual screen through Xlib and presses the windowed program's keys with
# xdotool.
scripts/install-packages.sh libx11-dev xdotool

build=build/bench
werror=OFF
if [[ -n "${CI:-}" ]]; then werror=ON; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUZE_WERROR="$werror" >/dev/null
# The bench, the simulated panel and the terminal program are needed; the windowed program's rows
# are left out when it does not build.
cmake --build "$build" --target uze-bench uze-panel-sim uze-upgrade-cli
programs=(--cli "$build/src/uze-upgrade-cli" --panel-sim "$build/tools/panel-sim/uze-panel-sim")
if cmake --build "$build" --target uze-upgrade; then
  programs+=(--windows "$build/src/uze-upgrade")
else
  echo "bench: the windowed program did not build; it is not measured" >&2
  programs+=(--programs cli)
fi

if command -v xvfb-run >/dev/null; then
  # A private virtual screen with a black root window and no window manager: the bench sees each
  # of the program's windows appear on it.
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -br -nolisten tcp" "$build/bench/uze-bench" "${programs[@]}" "$@"
fi
exec "$build/bench/uze-bench" "${programs[@]}" "$@"
