#!/usr/bin/env bash
# The Windows setup under Wine, as a technician's PC takes it: installs it silently (/S), checks the
# programs, the Start-menu entry and the Add/Remove Programs key, runs the installed programs
# (--version; the windowed program's window appears and closes), uninstalls silently and checks
# that nothing of it is left. Run by scripts/test-windows.sh, which builds the setup and the window
# driver and sets up Wine (WINEPREFIX, a display, a running Wine server).
#   scripts/test-windows-setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
title=$(grep -rhoP 'ApplicationTitle\[\] = "\K[^"]*' src | head -n1)
setup=build/windows/uze-upgrade-setup-$version.exe
driver=build/windows/build/tests/uze-window-driver.exe
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\uze-upgrade'

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# The path of this system behind a Windows path.
unix_path() { winepath -u "$1" 2>/dev/null; }

echo "== the setup under Wine: silent install, the installed programs, silent uninstall"
[[ -f $setup ]] || { echo "no setup at $setup (scripts/build-windows.sh builds it)" >&2; exit 1; }
program_files=$(wine cmd /c echo %ProgramFiles% 2>/dev/null | tr -d '\r')
all_programs=$(wine cmd /c echo %ProgramData% 2>/dev/null | tr -d '\r')'\Microsoft\Windows\Start Menu\Programs'
folder="$program_files\\UZE Unit Firmware Upgrade"
install_dir=$(unix_path "$folder")
shortcut=$(unix_path "$all_programs\\$title.lnk")

timeout 120 wine "$setup" /S || fail "the setup ended with status $?"
for file in uze-upgrade.exe uze-upgrade-cli.exe README.txt Uninstall.exe; do
  [[ -f $install_dir/$file ]] || fail "not installed: $folder\\$file"
done
[[ -f $shortcut ]] || fail "no Start-menu entry: $shortcut"
registered=$(wine reg query "$key" /v DisplayName 2>/dev/null | tr -d '\r' || true)
[[ $registered == *"REG_SZ"*"$title"* ]] || fail "not in Add/Remove Programs: $key DisplayName: $registered"
uninstall=$(wine reg query "$key" /v QuietUninstallString 2>/dev/null | tr -d '\r' || true)
[[ $uninstall == *"Uninstall.exe\" /S"* ]] || fail "no quiet uninstall command: $uninstall"

out=$(timeout 60 wine "$folder\\uze-upgrade-cli.exe" --version 2>&1 | tr -d '\r' || true)
[[ $out == *"$version"* ]] || fail "uze-upgrade-cli.exe --version printed: $out"
out=$(timeout 60 wine "$folder\\uze-upgrade.exe" --version 2>&1 | tr -d '\r' || true)
[[ $out == *"$version"* ]] || fail "uze-upgrade.exe --version printed: $out"
# The window appears (the driver finds the main window of the installed program) and closes.
out=$(timeout 120 wine "$driver" "$folder\\uze-upgrade.exe" close 2>&1 | tr -d '\r' || true)
[[ $out == *"main ready"*"exit 0"* ]] || fail "the installed program's window: $out"

# The uninstaller copies itself away and returns at once; it is done when everything is gone.
timeout 60 wine "$folder\\Uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 300); do
  [[ ! -e $install_dir ]] && break
  sleep 0.1
done
[[ ! -e $install_dir ]] || fail "left behind: $(find "$install_dir" | tr '\n' ' ')"
[[ ! -e $shortcut ]] || fail "left behind: $shortcut"
if wine reg query "$key" >/dev/null 2>&1; then fail "left behind: $key"; fi

if ((failures)); then
  echo "the setup: $failures failure(s)" >&2
  exit 1
fi
echo "the setup: installed, ran and uninstalled, nothing left"
