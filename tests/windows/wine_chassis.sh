# Sourced by the Wine scripts: a fresh Wine prefix with the test driver's chassis installed as a
# real device is, kept alive while the script runs.
#
# The caller sets `work` (a folder of its own) and `windows` (build/windows/bin) and defines
# fail(). install_chassis MACHINE.json installs the chassis of a machine description in a new
# prefix; the driver (a system-start service) then runs from the next start of Wine. A process
# that waits on its input keeps that Wine session, and so the driver with its states, alive until
# the next install or the end of the script: Wine ends its services when the last program ends.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
export WINEPREFIX="$work/prefix"
trap 'exec 9>&-; wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT

install_chassis() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
  # One prefix made by wineboot, copied for each install: a copy takes a second, wineboot ten.
  if [ ! -d "$work/pristine-prefix" ]; then
    WINEPREFIX="$work/pristine-prefix" timeout 300 wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
    WINEPREFIX="$work/pristine-prefix" wineserver -w
  fi
  cp -a "$work/pristine-prefix" "$WINEPREFIX"
  (cd "$windows" && timeout 300 wine install_chassis.exe "$1" zqtestdrv.inf) >"$work/install.log" 2>&1 ||
    fail "installing $1 failed: $(cat "$work/install.log")"
  wineserver -w
  # The keeper reads a pipe that this script holds open until it ends, or until the next install.
  exec 9>&-
  rm -f "$work/keeper"
  mkfifo "$work/keeper"
  wine cmd.exe <"$work/keeper" >/dev/null 2>&1 &
  exec 9>"$work/keeper"
}
