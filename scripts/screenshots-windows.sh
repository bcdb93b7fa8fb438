#!/usr/bin/env bash
# Takes a picture of every window of the Windows program (uze-upgrade.exe) under Wine, on a virtual
# display, into docs/screenshots/ (or the folder given), beside the Qt ones and named like them with
# "windows-" in front: the main window idle, with its menu open and during the download, the
# message dialog with the Info notice and with an error, the jumper instructions, the tutorial on
# each of its pages, the offer to recover a panel left halfway; the History window on three laptops'
# sample record files (tools/screenshots/history/). The windows are worked by uze-window-driver.exe
# through a whole upgrade of a simulated UZER2 whose bytes take their real time on the line, and
# through one cut in the middle of its flash download on COM3 and started again.
#   scripts/screenshots-windows.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(realpath -m "${1:-docs/screenshots}")
mkdir -p "$out"

scripts/build-windows.sh
scripts/install-packages.sh --no-recommends imagemagick
if [[ ! -f build/release/build.ninja ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build/release --target uze-panel-sim

source scripts/wine-session.sh

work=$(mktemp -d)
panel_pid=
cut_pid=
cleanup() {
  [[ -n $panel_pid ]] && kill "$panel_pid" 2>/dev/null
  [[ -n $cut_pid ]] && kill "$cut_pid" 2>/dev/null
  rm -rf "$work"
  wine_session_end
}
trap cleanup EXIT

# COM1 is the simulated panel; COM2 names nothing (the error notice); COM3 a panel whose upgrade
# stops at flash block 200 (the recovery offer at the next start).
for com in 1 2 3; do
  wine reg add 'HKLM\Software\Wine\Ports' /v COM$com /d "$work/com$com" /f >/dev/null 2>&1
done
wineserver -k || true
wineserver -w
wineserver --persistent >/dev/null 2>&1 </dev/null
build/release/tools/panel-sim/uze-panel-sim --model UZER2 --port-dir "$work" --com 1 --wire-time \
  >"$work/panel.txt" 2>&1 &
panel_pid=$!
build/release/tools/panel-sim/uze-panel-sim --model UZER2 --port-dir "$work" --com 3 \
  --cut-at-block 200 >"$work/panel3.txt" 2>&1 &
cut_pid=$!

steps=(
  shot=windows-main:main
  menu=context: shot=windows-menu:main+menu menu=close
  click=info await=dialog shot=windows-notice-info:dialog click=ok sleep=1
  click=tutorial await=tutorial sleep=1 shot=windows-tutorial-intro:tutorial
  click=strip sleep=1 shot=windows-tutorial-step1:tutorial
  com=1 start await=jumpers shot=windows-jumpers:jumpers click=continue
  sleep=10 shot=windows-main-running:main shot=windows-tutorial-step3:tutorial
  run
  com=2 start await=dialog shot=windows-notice-error:dialog click=ok
  com=3 start run start await=offer shot=windows-recovery-offer:offer click=cancel
  close
)
driver=$(realpath build/windows/build/tests/uze-window-driver.exe)
program=$(winepath -w "$(realpath build/windows/build/src/win32ui/uze-upgrade.exe)" 2>/dev/null)
records=$(winepath -w "$(realpath tools/screenshots/history)" 2>/dev/null)
# The History window alone, on the sample files, the third attempt selected; then the main windows.
(cd "$work" && wine "$driver" --arg --history --arg --record --arg "$records" "$program" \
  history-read history-select=2 shot=windows-history:history close >"$work/driver.txt" 2>&1 &&
  exec wine "$driver" "$program" "${steps[@]}" >>"$work/driver.txt" 2>&1) &
driver_pid=$!

# Each "shot NAME LEFT TOP WIDTH HEIGHT" line: the screen's rectangle saved as NAME.png, then the
# driver is told to go on.
taken=0
while kill -0 "$driver_pid" 2>/dev/null || ((taken < $(grep -c ' shot ' "$work/driver.txt" || true))); do
  mapfile -t shots < <(grep ' shot ' "$work/driver.txt" || true)
  while ((taken < ${#shots[@]})); do
    read -r _ _ name left top width height <<<"${shots[$taken]}"
    import -window root -crop "${width}x${height}+${left}+${top}" +repage "$out/$name.png"
    echo "$out/$name.png"
    touch "$work/$name.done"
    taken=$((taken + 1))
  done
  sleep 0.2
done
wait "$driver_pid" || { cat "$work/driver.txt" >&2; exit 1; }
