#!/bin/sh
# The running program's window class on X11 (WM_CLASS) against the desktop entry: instance the
# program's name, class the application's title, which StartupWMClass names. Starts the program on a
# virtual X server; exits 77 (skipped) where xvfb-run or xprop is missing.
# Usage: WindowClass.sh PROGRAM DESKTOP-FILE
set -u
program=$1
desktop=$2
command -v xvfb-run >/dev/null && command -v xprop >/dev/null || exit 77

expected_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
expected="WM_CLASS(STRING) = \"$(basename "$program")\", \"$expected_class\""
[ -n "$expected_class" ] || { echo "no StartupWMClass in $desktop"; exit 1; }

actual=$(QT_QPA_PLATFORM=xcb xvfb-run -a sh -c '
  "$1" & pid=$!
  i=0
  while [ $i -lt 150 ]; do
    class=$(xprop -name "Uze Unit Firmware Upgrade" WM_CLASS 2>/dev/null) && break
    i=$((i + 1))
    sleep 0.1
  done
  kill $pid
  wait $pid 2>/dev/null
  echo "${class:-no window named Uze Unit Firmware Upgrade}"' sh "$program")

echo "expected: $expected"
echo "actual:   $actual"
[ "$actual" = "$expected" ]
