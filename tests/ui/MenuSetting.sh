#!/bin/sh
# "Verify after upgrade" through the running program's context menu, with real input on a virtual X
# server: a right click on the main window, then the entry's access key. The first start turns it
# on; the second finds it on and so turns it off; a third, started with --verify, shows it on and
# off limits: its key does nothing, and "About" (its key next) opens from the same open menu. The
# settings file, in a configuration folder of the test's own, says so after each start.
# Usage: MenuSetting.sh PROGRAM; exits 77 (skipped) where xvfb-run or xdotool is missing.
set -u
program=$1
command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || exit 77

config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT

XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb xvfb-run -a sh -c '
  program=$1
  file=$XDG_CONFIG_HOME/uze-upgrade/settings.conf
  setting() { grep "^VerifyAfterUpgrade=" "$file" 2>/dev/null || echo none; }
  # Waits up to 20 s for a command to succeed.
  within() {
    i=0
    while [ $i -lt 200 ]; do "$@" && return 0; i=$((i + 1)); sleep 0.1; done
    return 1
  }
  # Starts the program with the options given, opens the menu with a right click on its background
  # and types keys into it; "changes" waits for the setting to change, "about" for the About notice.
  start() {
    expect=$1 keys=$2
    shift 2
    before=$(setting)
    "$program" "$@" >/dev/null 2>&1 &
    pid=$!
    window=$(xdotool search --sync --onlyvisible --name "^Uze Unit Firmware Upgrade\$" | head -n1)
    sleep 0.3
    xdotool mousemove --window "$window" 120 135 click 3
    # The menu is a window of its own beside the main window.
    within sh -c "[ \$(xdotool search --onlyvisible --classname uze-upgrade | wc -l) -ge 2 ]" ||
      echo "no menu"
    xdotool type --delay 200 "$keys"
    case $expect in
      changes) within sh -c "[ \"\$(grep ^VerifyAfterUpgrade= \"$file\" 2>/dev/null)\" != \"$before\" ]" ||
                 echo "no change of the setting" ;;
      about) within xdotool search --onlyvisible --name "^About\$" >/dev/null || echo "no About notice" ;;
    esac
    kill -TERM $pid
    wait $pid
    echo "exit $? $(setting)"
  }
  start changes v
  start changes v
  start about vb --verify
' sh "$program" >"$config/said.txt" 2>&1

expected="exit 0 VerifyAfterUpgrade=true
exit 0 VerifyAfterUpgrade=false
exit 0 VerifyAfterUpgrade=false"
echo "expected:"
echo "$expected"
echo "actual:"
cat "$config/said.txt"
[ "$(cat "$config/said.txt")" = "$expected" ]
