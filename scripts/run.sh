#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts a simulated panel as COM1 and starts the tool
# on it. Press Enter (or click the arrow) and follow the dialogs: a whole upgrade runs, at a real
# panel's pace on the line. Closing the window stops the simulated panel.
#
#   scripts/run.sh                      a UZER2 panel (large boot-loader model), version 2.05
#   scripts/run.sh --panel UZET4        a UZET4 panel (large boot-loader model, upgraded to 2.13)
#   scripts/run.sh --panel UZE72        a panel of the UZE7 family (service-mode path)
#   scripts/run.sh --panel UZE32        any other model: a small boot-loader model
#   scripts/run.sh --version 1.98       the version the simulated panel reports before the upgrade
#   scripts/run.sh --real               no simulated panel: the tool on the machine's real ports
set -euo pipefail
cd "$(dirname "$0")/.."

panel=UZER2
version=2.05
real=0
while (($#)); do
  case "$1" in
    --panel) panel=${2:?--panel needs a model, e.g. UZET4}; shift 2 ;;
    --version) version=${2:?--version needs 4 characters, e.g. 2.05}; shift 2 ;;
    --real) real=1; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display. The tool is a desktop program: run this command in a desktop session" >&2
  echo "        (or under xvfb-run to try it headless). Nothing was started." >&2
  exit 1
fi

scripts/setup.sh
scripts/build.sh release

tool=build/release/src/uze-upgrade
if ((real)); then
  exec "$tool"
fi

portdir=$(mktemp -d /tmp/uze-demo-XXXXXX)
build/release/tools/panel-sim/uze-panel-sim --model "$panel" --version "$version" \
  --port-dir "$portdir" --com 1 --wire-time &
sim=$!
cleanup() {
  kill -TERM "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -rf "$portdir"
}
trap cleanup EXIT INT TERM

for _ in $(seq 100); do
  [[ -e "$portdir/com1" ]] && break
  kill -0 "$sim" 2>/dev/null || { echo "run.sh: the simulated panel did not start" >&2; exit 1; }
  sleep 0.05
done

echo "Simulated $panel panel (version $version) on COM1 = $(readlink "$portdir/com1"). Press Enter in the window to start."
UZE_PORT_DIR="$portdir" "$tool"
