#!/usr/bin/env bash
# The native windows on a screen above 100 % under Wine: the display's DPI raised (Wine's LogPixels,
# read by each program as it starts) to 144 (150 %) and to 120 (125 %); the windowed program's main
# window, tutorial and message dialog must come up with their client areas scaled from the
# description's sizes (main 240 x 145, tutorial 212 x 291, dialog 357 wide). Pictures of them are
# left in build/windows/dpi/ for a person to look at (smooth pictures, fonts, places). The DPI is
# put back at the end. The driver also reads the main window's controls as a screen reader does, from
# its own process (MSAA through AccessibleObjectFromWindow): their roles, names and values. Run by scripts/test-windows.sh, which builds the program and the window
# driver and sets up Wine (WINEPREFIX, a display, a running Wine server).
#   scripts/test-windows-dpi.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh --no-recommends imagemagick
driver=$PWD/build/windows/build/tests/uze-window-driver.exe
program=$(winepath -w "$PWD/build/windows/build/src/win32ui/uze-upgrade.exe" 2>/dev/null)
out=$PWD/build/windows/dpi
rm -rf "$out"
mkdir -p "$out"
desktop='HKCU\Control Panel\Desktop'
trap 'wine reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1 || true' EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
scaled() { echo $(((($1 * $2) + 48) / 96)); }  # MulDiv's rounding, for positive sizes

echo "== the windows at 125 % and 150 % under Wine"
for dpi in 144 120; do
  wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  work=$out/$dpi
  mkdir -p "$work"
  (cd "$work" && exec wine "$driver" "$program" shot=main:main click=tutorial await=tutorial sleep=1 \
    shot=tutorial:tutorial click=info await=dialog shot=dialog:dialog click=ok \
    read=arrow read=info read=tutorial read=com read=edit read=status read=gauge read=version close \
    >driver.txt 2>&1) &
  driver_pid=$!
  # Each "shot NAME LEFT TOP WIDTH HEIGHT": the client area's picture, then the driver goes on.
  taken=0
  while kill -0 "$driver_pid" 2>/dev/null; do
    mapfile -t shots < <(grep ' shot ' "$work/driver.txt" || true)
    while ((taken < ${#shots[@]})); do
      read -r _ _ name left top width height <<<"${shots[$taken]}"
      import -window root -crop "${width}x${height}+${left}+${top}" +repage "$work/$name.png"
      touch "$work/$name.done"
      taken=$((taken + 1))
    done
    sleep 0.2
  done
  wait "$driver_pid" || fail "$dpi DPI: the driver: $(tr -d '\r' <"$work/driver.txt")"
  size_of() { tr -d '\r' <"$work/driver.txt" | grep " shot $1 " | awk '{print $6 "x" $7}'; }
  expected="$(scaled 240 "$dpi")x$(scaled 145 "$dpi")"
  [[ $(size_of main) == "$expected" ]] || fail "$dpi DPI: the main window's client area is $(size_of main), not $expected"
  expected="$(scaled 212 "$dpi")x$(scaled 291 "$dpi")"
  [[ $(size_of tutorial) == "$expected" ]] || fail "$dpi DPI: the tutorial's client area is $(size_of tutorial), not $expected"
  [[ $(size_of dialog) == "$(scaled 357 "$dpi")x"* ]] || fail "$dpi DPI: the message dialog's client area is $(size_of dialog)"
  echo "$dpi DPI: main $(size_of main), tutorial $(size_of tutorial), dialog $(size_of dialog) (pictures in $work)"
  # Roles of oleacc.h: 43 push button, 30 link, 41 static text, 42 editable text, 23 status bar,
  # 48 progress bar.
  for expected in 'arrow 43 "Start the upgrade" ""' 'info 30 "Info..." ""' 'tutorial 30 "Tutorial..." ""' \
    'com 41 "Com:" ""' 'edit 42 "COM port number" "1"' 'status 23 "Click on the arrow to start..." ""' \
    'gauge 48 "Progress" "0%"' 'version 41 "v. 2.12" ""'; do
    tr -d '\r' <"$work/driver.txt" | grep -qF " read $expected" ||
      fail "$dpi DPI: a screen reader does not read: $expected ($(tr -d '\r' <"$work/driver.txt" | grep ' read ' | tr '\n' ';'))"
  done
done

if ((failures)); then
  echo "the windows at raised DPI: $failures failure(s)" >&2
  exit 1
fi
echo "the windows at raised DPI: laid out from the description at 125 % and 150 %, read by screen readers"
