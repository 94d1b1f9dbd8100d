#!/usr/bin/env bash
# The Windows build end to end under Wine, against the kernel-mode test driver installed as a real
# device is: the unchanged zqhost.exe and zqlyxVexaExpert.dll run a sequence of commands on a
# chassis, and the Linux build runs the same sequence on a simulated machine that describes the
# same chassis; outputs (line endings aside) and exit codes must be equal.
#
# Needs build/windows (the windows preset) and build/test/bin/zqhost (the test preset).
set -uo pipefail
cd "$(dirname "$0")/../.."
work="$(mktemp -d)"
linux="$PWD/build/test/bin/zqhost"
windows="$PWD/build/windows/bin"
fail() { echo "wine driver test: $1" >&2; exit 1; }
source tests/windows/wine_chassis.sh
[ -x "$linux" ] || fail "$linux is missing: build the test preset first"
[ -f "$windows/zqtestdrv.sys" ] || fail "$windows/zqtestdrv.sys is missing: build the windows preset first"

# The chassis: the default machine's, and one of 64 lights and 8 on/off elements.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def machine(elements):
    return {"devices": [{"instanceId": "ROOT\\ZQTESTCHASSIS\\0000", "registry": {"BusProperties": {"busType": 7}},
                         "interfaces": [{"class": "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"},
                                        {"class": "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"}],
                         "chassis": {"elements": elements}}]}
light = lambda name, active: {"name": name, "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": active}
default = [light("Power", [1]), light("Status", [2]), light("Access", [0]),
           {"name": "Buzzer", "kind": 1, "user": True, "states": ["on"], "active": []},
           {"name": "FanFault", "kind": 2, "user": False, "states": ["off", "green", "yellow"], "active": [0]},
           {"name": "Temperature", "kind": 3, "user": True, "states": ["normal", "high"], "active": [0]}]
many = [light(f"L{i:02}", [i % 3]) for i in range(64)] + \
       [{"name": f"S{i}", "kind": 1, "user": True, "states": ["on"], "active": [0] if i % 2 else []} for i in range(8)]
json.dump(machine(default), open(f"{work}/default.json", "w"))
json.dump(machine(many), open(f"{work}/many.json", "w"))
# Faults through the real path: the driver is told, as the simulated machine is, to fail a method
# with a driver status or a Windows error, to leave it pending until the caller gives up on it, or
# to answer fewer bytes than asked. A fault that applies a number of times applies twice: once
# for zqhost, once for the round below.
faults = [
    {"interface": "enumerator", "method": 0, "status": -52009},
    {"interface": "enumerator", "method": 1, "windowsError": 5},
    {"interface": "enumerator", "method": 2, "bytes": 0},
    {"interface": "element", "method": 0, "state": 1, "status": -52009, "times": 2, "after": 1},
    {"interface": "element", "method": 0, "windowsError": 31, "times": 2, "after": 2},
    {"interface": "element", "method": 0, "pending": True, "times": 2, "after": 2},
    {"interface": "element", "method": 0, "bytes": 4, "times": 2, "after": 2},
]
for i, fault in enumerate(faults):
    faulty = machine(default)
    faulty["devices"][0]["chassis"]["faults"] = [fault]
    json.dump(faulty, open(f"{work}/fault-{i}.json", "w"))
PY

compared=0
# Runs one command on both builds and compares what they print.
both() {
  local chassis="$1"; shift
  (cd "$windows" && timeout 120 wine zqhost.exe "$@") >"$work/win.out" 2>"$work/win.err"
  local windowsCode=$?
  ZQSIM_STATE="$work/state-$(basename "$chassis")" ZQSIM_QUIET=1 timeout 120 "$linux" "$@" --machine "$chassis" \
    >"$work/linux.out" 2>"$work/linux.err"
  local linuxCode=$?
  tr -d '\r' <"$work/win.out" >"$work/win.out.lf"
  tr -d '\r' <"$work/win.err" >"$work/win.err.lf"
  if [ "$windowsCode" -ne "$linuxCode" ] || ! cmp -s "$work/win.out.lf" "$work/linux.out" || ! cmp -s "$work/win.err.lf" "$work/linux.err"; then
    echo "zqhost $*: Windows exit $windowsCode, Linux exit $linuxCode" >&2
    diff "$work/win.out.lf" "$work/linux.out" >&2
    diff "$work/win.err.lf" "$work/linux.err" >&2
    fail "the builds differ on zqhost $*"
  fi
  compared=$((compared + 1))
  echo "zqhost $*: the same (exit $windowsCode)"
}

install_chassis "$work/default.json"
both "$work/default.json" info
both "$work/default.json" show
both "$work/default.json" show --json
both "$work/default.json" set Power=yellow Status=off
both "$work/default.json" show
both "$work/default.json" watch --count 2 --interval 100
both "$work/default.json" set Nothing=green
both "$work/default.json" show --all

# The transport's notification registrations: one stays with the driver until its stop, one ends
# when its handle is closed.
(cd "$windows" && timeout 120 wine registration_round.exe) >"$work/registration.out" 2>&1 ||
  fail "notification registrations: $(tr -d '\r' <"$work/registration.out")"
echo "notification registrations: $(tr -d '\r' <"$work/registration.out" | tr '\n' ' ')"

install_chassis "$work/many.json"
both "$work/many.json" show
both "$work/many.json" set L10=yellow L63=off L00=green
both "$work/many.json" show --json

# ... and a round in one process leaves no handle or thread behind, whatever the fault.
for fault in "$work"/fault-*.json; do
  install_chassis "$fault"
  both "$fault" show
  (cd "$windows" && timeout 120 wine fault_round.exe) >"$work/round.out" 2>&1 ||
    fail "a round with $(basename "$fault") left something behind: $(tr -d '\r' <"$work/round.out")"
  echo "one round with $(basename "$fault"): $(tr -d '\r' <"$work/round.out" | tr '\n' ' ')"
done

echo "wine driver test: passed ($compared commands, the same on both builds)"
