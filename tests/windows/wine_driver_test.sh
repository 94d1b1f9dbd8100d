#!/usr/bin/env bash
# The Windows build end to end under Wine, against the kernel-mode test driver installed as real
# devices are: the unchanged zqhost.exe and zqlyxVexaExpert.dll run a sequence of commands on
# chassis, each with its expected exit code and output (tests/windows/expected/, line endings
# aside), and in-process rounds under faults of the driver with their expected HRESULTs. As a
# second check the Linux build runs the same commands on simulated machines that describe the same
# chassis and must print the same.
#
# Needs build/windows (the windows preset) and build/test/bin/zqhost (the test preset).
set -uo pipefail
cd "$(dirname "$0")/../.."
work="$(mktemp -d)"
linux="$PWD/build/test/bin/zqhost"
windows="$PWD/build/windows/bin"
expected="$PWD/tests/windows/expected"
fail() { echo "wine driver test: $1" >&2; exit 1; }
source tests/windows/wine_chassis.sh
[ -x "$linux" ] || fail "$linux is missing: build the test preset first"
[ -f "$windows/zqtestdrv.sys" ] || fail "$windows/zqtestdrv.sys is missing: build the windows preset first"

python3 tests/windows/wine_machines.py "$work" || fail "the machine descriptions could not be written"

# Stdout, then stderr after a separating line when there is any, line endings aside.
outputOf() {
  tr -d '\r' <"$1"
  if [ -s "$2" ]; then echo "--- standard error"; tr -d '\r' <"$2"; fi
}

# Checks what a run printed and its exit code against the expected ones.
expect() {
  local name="$1" wantedCode="$2" code="$3" output="$4"
  [ -f "$expected/$name.txt" ] || fail "$name: no expected output in $expected/$name.txt"
  if [ "$code" -ne "$wantedCode" ] || ! cmp -s "$output" "$expected/$name.txt"; then
    echo "$name: exit $code, expected $wantedCode" >&2
    diff "$expected/$name.txt" "$output" >&2
    fail "$name is not what it must be"
  fi
}

checked=0
# Runs one command of zqhost.exe under Wine, checks it against its expected result, then runs it on
# the Linux build, which must print the same.
zqhost_step() {
  local name="$1" wantedCode="$2" chassis="$3"; shift 3
  (cd "$windows" && timeout 120 wine zqhost.exe "$@") >"$work/win.out" 2>"$work/win.err"
  local code=$?
  outputOf "$work/win.out" "$work/win.err" >"$work/win.txt"
  expect "$name" "$wantedCode" "$code" "$work/win.txt"
  ZQSIM_STATE="$work/state-$(basename "$chassis")" ZQSIM_QUIET=1 timeout 120 "$linux" "$@" --machine "$chassis" \
    >"$work/linux.out" 2>"$work/linux.err"
  local linuxCode=$?
  outputOf "$work/linux.out" "$work/linux.err" >"$work/linux.txt"
  if [ "$linuxCode" -ne "$code" ] || ! cmp -s "$work/win.txt" "$work/linux.txt"; then
    diff "$work/win.txt" "$work/linux.txt" >&2
    fail "$name: the Linux build differs (exit $linuxCode)"
  fi
  checked=$((checked + 1))
  echo "$name (zqhost $*): as expected, exit $code, the same on Linux"
}

# Runs one of the test programs beside the DLL under Wine and checks it against its expected result.
program_step() {
  local name="$1" wantedCode="$2" executable="$3"
  (cd "$windows" && timeout 120 wine "$executable") >"$work/program.out" 2>"$work/program.err"
  local code=$?
  outputOf "$work/program.out" "$work/program.err" >"$work/program.txt"
  expect "$name" "$wantedCode" "$code" "$work/program.txt"
  checked=$((checked + 1))
  echo "$name: as expected, exit $code"
}

# The default chassis behind two devices that discovery must pass over: one whose bus properties
# say USB (with a chassis of other names, so that opening it shows) and one installed but not
# present (its interfaces registered, not linked).
install_chassis "$work/default.json"
zqhost_step default-info 0 "$work/default.json" info
zqhost_step default-show 0 "$work/default.json" show
zqhost_step default-show-json 0 "$work/default.json" show --json
zqhost_step default-set 0 "$work/default.json" set Power=yellow Status=off
zqhost_step default-show-after-set 0 "$work/default.json" show
zqhost_step default-watch 0 "$work/default.json" watch --count 2 --interval 100
zqhost_step default-set-unknown 2 "$work/default.json" set Nothing=green
zqhost_step default-show-all 0 "$work/default.json" show --all
# The transport's notification registrations: one stays with the driver until its stop, one ends
# when its handle is closed; and each interface refuses a request of the other.
program_step registrations 0 registration_round.exe
program_step interfaces 0 interface_round.exe

install_chassis "$work/many.json"
zqhost_step many-show 0 "$work/many.json" show
zqhost_step many-set 0 "$work/many.json" set L10=yellow L63=off L00=green
zqhost_step many-show-json 0 "$work/many.json" show --json

# Each fault: zqhost.exe meets it once, then a round in one process meets it and must keep its
# memory its own and leave no handle or thread behind.
while read -r fault code; do
  install_chassis "$work/$fault.json"
  zqhost_step "$fault-show" "$code" "$work/$fault.json" show
  program_step "$fault-round" 0 fault_round.exe
done <"$work/faults.txt"

echo "wine driver test: passed ($checked commands and rounds as expected, the commands the same on Linux)"
