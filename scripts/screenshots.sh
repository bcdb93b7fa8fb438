#!/usr/bin/env bash
# Takes a picture of every window of the tool, on a virtual display, into docs/screenshots/ (or the
# folder given): the main window idle, with its menu open and during a download, the message dialog
# with the Info notice, the About notice and an error, the jumper instructions, the tutorial on each
# of its pages, the offer to recover a panel left halfway; the History window on three laptops'
# sample record files (tools/screenshots/history/).
#   scripts/screenshots.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs/screenshots}
dir=build/release

scripts/setup.sh
if [[ ! -f $dir/build.ninja ]]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target uze-screenshots

mkdir -p "$out"
# The real X11 platform, as a technician's desktop has it, with the fonts the windows ask for.
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  "$dir/src/ui/uze-screenshots" "$out" tools/screenshots/history
