# Sourced by the scripts that run the Windows programs under Wine (scripts/test-windows.sh,
# scripts/screenshots-windows.sh): installs Wine, a virtual display and the fonts Wine draws with;
# makes the Wine prefix under build/windows once; starts, for the caller's session, a display with
# nothing else on it (no window manager either) and one Wine server, both ended when the caller
# exits. Exports WINEPREFIX, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES and DISPLAY.

# Wine (64-bit only; the programs are 64-bit), the display, real keys for it, and the fonts.
scripts/install-packages.sh --no-recommends wine wine64 xvfb xdotool fonts-wine

export WINEPREFIX=$PWD/build/windows/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers at the prefix's creation, no display for it, and no menu entries on
# this system for the Start-menu entries that a setup makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "== creating the Wine prefix"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi

wine_session_display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$wine_session_display_file" >/dev/null 2>&1 </dev/null &
wine_session_xvfb=$!
wine_session_end() {
  wineserver --kill >/dev/null 2>&1 || true
  kill "$wine_session_xvfb" 2>/dev/null || true
  rm -f "$wine_session_display_file"
}
trap wine_session_end EXIT
for _ in $(seq 100); do
  [[ -s $wine_session_display_file ]] && break
  sleep 0.1
done
[[ -s $wine_session_display_file ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$wine_session_display_file")

# One Wine server for the whole session (each program would otherwise start its own). Its services
# are started here, away from the tests' output: a service started by a test program would inherit
# that program's output pipe and keep it open after the program ends.
wineserver --persistent >/dev/null 2>&1 </dev/null
wine cmd /c exit >/dev/null 2>&1 </dev/null
