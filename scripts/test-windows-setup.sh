#!/usr/bin/env bash
# The Windows setup under Wine, as a technician's PC takes it, in this order:
#   1. an older version installed silently (/S): this setup built again with a lower version and the
#      title an older version had in its Start-menu entry's name;
#   2. while one of the installed programs runs (the windowed program with its window up, then the
#      terminal program waiting at a prompt), the setup of this version and the installed
#      uninstaller both refuse: silently with exit code 2, and with their message (Retry, Cancel)
#      when run by hand; nothing changed;
#   3. this version installed over the older one: one Start-menu entry for the program, one for its
#      history (uze-upgrade.exe --history), one uninstall key naming the publisher and this
#      version, one uninstaller; the older entry gone;
#   4. the installed programs run (--version; the window appears and closes; the History window, as
#      the history's entry starts it, appears and closes);
#   5. uninstalled silently: nothing of it left (folder, entries, key).
# Run by scripts/test-windows.sh, which builds the setup and the window driver and sets up Wine
# (WINEPREFIX, a display, a running Wine server).
#   scripts/test-windows-setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
title=$(grep -rhoP 'ApplicationTitle\[\] = "\K[^"]*' src | head -n1)
running_mark=$(grep -hoP 'RunningMarkName\[\] = "\K[^"]*' src/app/RunningMark.h)
setup=build/windows/uze-upgrade-setup-$version.exe
stage=build/windows/zip/uze-upgrade-windows-$version
driver=$PWD/build/windows/build/tests/uze-window-driver.exe
uninstall_keys='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
key="$uninstall_keys\\uze-upgrade"
history_entry="UZE Unit Firmware Upgrade History"
older_version=0.9
older_title="UZE Unit Firmware Upgrade 0.9"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# The path of this system behind a Windows path.
unix_path() { winepath -u "$1" 2>/dev/null; }
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^[[:space:]]*$1[[:space:]]*REG_[A-Z_]*[[:space:]]*//p" || true; }
# The Start-menu entries of the tool (the names, one a line).
entries() { find "$start_menu" -maxdepth 1 -name 'UZE Unit Firmware Upgrade*' -printf '%f\n' | sort; }

[[ -f $setup ]] || { echo "no setup at $setup (scripts/build-windows.sh builds it)" >&2; exit 1; }
work=$(mktemp -d)
holder_pids=()
cleanup() {
  for pid in "${holder_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

program_files=$(wine cmd /c echo %ProgramFiles% 2>/dev/null | tr -d '\r')
all_programs=$(wine cmd /c echo %ProgramData% 2>/dev/null | tr -d '\r')'\Microsoft\Windows\Start Menu\Programs'
start_menu=$(unix_path "$all_programs")
folder="$program_files\\UZE Unit Firmware Upgrade"
install_dir=$(unix_path "$folder")

echo "== the setup under Wine: an older version, refusals while the programs run, this version over it"
older_setup=$work/uze-upgrade-setup-$older_version.exe
makensis -V1 -DTITLE="$older_title" -DVERSION="$older_version" -DSTAGE="$PWD/$stage" \
  -DOUTFILE="$older_setup" -DRUNNING_MARK="$running_mark" packaging/windows/uze-upgrade.nsi
timeout 120 wine "$older_setup" /S || fail "the older setup ended with status $?"
[[ $(reg_value DisplayVersion) == "$older_version" ]] || fail "the older version is not installed: $(reg_value DisplayVersion)"
[[ -f "$start_menu/$older_title.lnk" ]] || fail "no Start-menu entry of the older version"

# Both refuse while a program runs, and change nothing: silently with exit code 2.
expect_refusals() {
  local who=$1 status
  set +e
  timeout 120 wine "$setup" /S
  status=$?
  set -e
  [[ $status == 2 ]] || fail "the setup went on while $who ran (status $status)"
  # The uninstaller run in place (_?=, unquoted and last: from a batch file), as the copy of itself
  # that it otherwise starts runs, so that its exit code is the one that tells.
  printf '@echo off\r\n"%s\\Uninstall.exe" /S _?=%s\r\nexit /b %%errorlevel%%\r\n' "$folder" "$folder" >"$work/uninstall.bat"
  set +e
  timeout 60 wine cmd /c "$(winepath -w "$work/uninstall.bat" 2>/dev/null)"
  status=$?
  set -e
  [[ $status == 2 ]] || fail "the uninstaller went on while $who ran (status $status)"
  [[ $(reg_value DisplayVersion) == "$older_version" ]] || fail "the setup changed the installation while $who ran"
  [[ -f $install_dir/uze-upgrade.exe && -f $install_dir/Uninstall.exe ]] || fail "files removed while $who ran"
}

# The windowed program, its window up until told to close (the driver waits for hold.done).
(cd "$work" && exec wine "$driver" "$folder\\uze-upgrade.exe" shot=hold:main close \
  >"$work/window.txt" 2>&1) &
holder_pids+=($!)
for _ in $(seq 600); do
  grep -q ' shot hold ' "$work/window.txt" && break
  sleep 0.1
done
if grep -q ' shot hold ' "$work/window.txt"; then
  expect_refusals uze-upgrade.exe
  # By hand: the message, answered with Cancel (Escape).
  timeout 120 wine "$setup" >"$work/by-hand.txt" 2>&1 &
  by_hand=$!
  box=$(timeout 60 xdotool search --sync --name "$title $version Setup" 2>/dev/null | head -n1 || true)
  if [[ -n $box ]]; then
    xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" 2>/dev/null || true
    sleep 0.5
    xdotool key Escape
  else
    fail "the setup run by hand showed no message while uze-upgrade.exe ran"
  fi
  set +e
  wait "$by_hand"
  status=$?
  set -e
  [[ $status == 2 ]] || fail "the setup run by hand did not stop on Cancel (status $status)"
else
  fail "the installed uze-upgrade.exe's window did not come up: $(cat "$work/window.txt")"
fi
touch "$work/hold.done"
wait "${holder_pids[-1]}" || true
grep -q 'exit 0' "$work/window.txt" || fail "the installed program did not close: $(cat "$work/window.txt")"

# The terminal program, waiting for the answer to its prompt (a recovery's model to confirm: it asks
# before it opens any port) on a pipe that stays open until the refusals are done.
mkfifo "$work/answer"
(exec wine "$folder\\uze-upgrade-cli.exe" --port 1 --recover=UZE32 <"$work/answer" >"$work/cli.txt" 2>&1) &
holder_pids+=($!)
exec 3>"$work/answer"
for _ in $(seq 600); do
  grep -q 'Type yes to go on' "$work/cli.txt" && break
  sleep 0.1
done
if grep -q 'Type yes to go on' "$work/cli.txt"; then
  expect_refusals uze-upgrade-cli.exe
else
  fail "the installed uze-upgrade-cli.exe did not come to its prompt: $(cat "$work/cli.txt")"
fi
echo no >&3
exec 3>&-
wait "${holder_pids[-1]}" || true

# No program runs now: this version goes on over the older one.
timeout 120 wine "$setup" /S || fail "the setup ended with status $?"
for file in uze-upgrade.exe uze-upgrade-cli.exe README.txt Uninstall.exe; do
  [[ -f $install_dir/$file ]] || fail "not installed: $folder\\$file"
done
expected_entries=$(printf '%s\n' "$title.lnk" "$history_entry.lnk" | sort)
[[ $(entries) == "$expected_entries" ]] || fail "the Start menu holds: $(entries | tr '\n' ';') (expected $(tr '\n' ';' <<<"$expected_entries"))"
# The history's entry starts the windowed program with --history (the shortcut's strings are UTF-16).
python3 - "$start_menu/$history_entry.lnk" <<'EOF' || fail "the history's entry does not start uze-upgrade.exe --history"
import sys
data = open(sys.argv[1], "rb").read()
wide = lambda s: s.encode("utf-16-le")
ok = wide("--history") in data and (b"uze-upgrade.exe" in data or wide("uze-upgrade.exe") in data)
sys.exit(0 if ok else 1)
EOF
names=$(wine reg query "$uninstall_keys" /s 2>/dev/null | tr -d '\r' | grep -c 'DisplayName.*UZE Unit Firmware Upgrade' || true)
[[ $names == 1 ]] || fail "$names uninstall keys name the tool in Apps & features"
[[ $(reg_value DisplayName) == "$title" ]] || fail "DisplayName: $(reg_value DisplayName)"
[[ $(reg_value DisplayVersion) == "$version" ]] || fail "DisplayVersion: $(reg_value DisplayVersion)"
[[ $(reg_value Publisher) == "Corvane" ]] || fail "Publisher: $(reg_value Publisher)"
[[ $(reg_value QuietUninstallString) == *"Uninstall.exe\" /S"* ]] || fail "QuietUninstallString: $(reg_value QuietUninstallString)"
uninstallers=$(find "$(unix_path "$program_files")" -maxdepth 2 -iname 'Uninstall.exe' -path '*UZE*' | wc -l)
[[ $uninstallers == 1 ]] || fail "$uninstallers uninstallers of the tool under $program_files"

out=$(timeout 60 wine "$folder\\uze-upgrade-cli.exe" --version 2>&1 | tr -d '\r' || true)
[[ $out == *"$version"* ]] || fail "uze-upgrade-cli.exe --version printed: $out"
out=$(timeout 60 wine "$folder\\uze-upgrade.exe" --version 2>&1 | tr -d '\r' || true)
[[ $out == *"$version"* ]] || fail "uze-upgrade.exe --version printed: $out"
# The window appears (the driver finds the main window of the installed program) and closes; the
# history's entry brings up the History window alone.
out=$(timeout 120 wine "$driver" "$folder\\uze-upgrade.exe" close 2>&1 | tr -d '\r' || true)
[[ $out == *"main ready"*"exit 0"* ]] || fail "the installed program's window: $out"
out=$(timeout 120 wine "$driver" --arg --history "$folder\\uze-upgrade.exe" history-read close 2>&1 | tr -d '\r' || true)
[[ $out == *"history title"*"exit 0"* ]] || fail "the History window from the history's entry: $out"

# The uninstaller copies itself away and returns at once; it is done when everything is gone.
timeout 60 wine "$folder\\Uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 300); do
  [[ ! -e $install_dir ]] && break
  sleep 0.1
done
[[ ! -e $install_dir ]] || fail "left behind: $(find "$install_dir" | tr '\n' ' ')"
[[ -z $(entries) ]] || fail "left behind in the Start menu: $(entries | tr '\n' ' ')"
if wine reg query "$key" >/dev/null 2>&1; then fail "left behind: $key"; fi

if ((failures)); then
  echo "the setup: $failures failure(s)" >&2
  exit 1
fi
echo "the setup: over an older version, refused while the programs ran, uninstalled, nothing left"
