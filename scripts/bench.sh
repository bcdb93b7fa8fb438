#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the benchmarks (bench/): whole
# upgrades against the simulated panel at wire speed beside the physical limit of the line, on a
# plain line and through emulated USB adapters, the tool's CPU and reaction time, and the program's
# start-up on a virtual X display. Prints one table; docs/benchmarks.md says what it shows.
#   scripts/bench.sh                         UZER2, UZE32 and UZE7, plain and through 1 and 16 ms adapters,
#                                            and UZER2 on 1, 2, 4 and 8 panels at once (about 12 minutes)
#   scripts/bench.sh --paths all --runs 3    every path (UZET4 too), three runs of each line
#   scripts/bench.sh --paths UZE7 --lines plain     one path, plain line only
#   scripts/bench.sh --help                  every option
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# The start-up probe watches the screen through Xlib.
if ! dpkg-query -W -f='${Status}' libx11-dev 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libx11-dev
fi

build=build/bench
werror=OFF
if [[ -n "${CI:-}" ]]; then werror=ON; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUZE_WERROR="$werror" >/dev/null
cmake --build "$build" --target uze-bench

program=()
if cmake --build "$build" --target uze-upgrade; then
  program=(--program "$build/src/uze-upgrade")
else
  echo "bench: the program did not build; its start-up is not measured" >&2
fi
# The terminal program upgrades several panels at once.
cli=()
if cmake --build "$build" --target uze-upgrade-cli; then
  cli=(--cli "$build/src/uze-upgrade-cli")
else
  echo "bench: the terminal program did not build; several panels at once are not measured" >&2
fi

if ((${#program[@]})) && command -v xvfb-run >/dev/null; then
  # A private virtual screen with a black root window: the probe sees the main window appear on it.
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -br -nolisten tcp" "$build/bench/uze-bench" "${program[@]}" \
    "${cli[@]}" "$@"
fi
exec "$build/bench/uze-bench" "${cli[@]}" "$@"
