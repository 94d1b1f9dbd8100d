#!/usr/bin/env bash
# zqhost end to end over LEDs: show, set and watch with --leds under umockdev-run (its /sys is the
# testbed of leds.umockdev), and a set that the user may not make, on a plain folder of LEDs.
# Arguments: the zqhost program and a work folder.
set -euo pipefail
zqhost="$1"
work="$2/zqhost-leds"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work"
unset ZQSIM_QUIET ZQSIM_MACHINE
export ZQSIM_STATE="$work/state.json"

fail() { echo "zqhost_leds_test: $*" >&2; exit 1; }

# One session on the testbed: every step's output goes to a file of its own.
umockdev-run -d "$here/leds.umockdev" -- bash -c '
  set -u
  zqhost="$1"; work="$2"; leds=/sys/class/leds
  "$zqhost" --leds show > "$work/show" 2>&1; echo $? > "$work/show.code"
  "$zqhost" --leds set power=green status=yellow > "$work/set" 2>&1; echo $? > "$work/set.code"
  for led in chassis:green:power chassis:yellow:power chassis:multicolor:status; do
    printf "%s=%s\n" "$led" "$(cat $leds/$led/brightness)"; done > "$work/written"
  cat $leds/chassis:multicolor:status/multi_intensity >> "$work/written"
  # Another program switches the light: the next run of zqhost sees it.
  echo 0 > $leds/chassis:green:power/brightness
  echo 255 > $leds/chassis:yellow:power/brightness
  "$zqhost" --leds show --json > "$work/changed" 2>&1
  "$zqhost" --leds set power=blue > "$work/refused" 2>&1; echo $? > "$work/refused.code"
  # While watch runs, the testbed changes between its two re-reads: green lit, with a brightness
  # above the LED'"'"'s maximum that the re-read which sees it reports in the driver'"'"'s trace.
  { echo; sleep 0.5; echo 300 > $leds/chassis:green:power/brightness; echo; } |
    "$zqhost" --leds watch --interval 0 --count 2 > "$work/watch" 2>&1; echo $? > "$work/watch.code"
' session "$zqhost" "$work"

[ "$(cat "$work/show.code")" = 0 ] || fail "show failed: $(cat "$work/show")"
grep -Eq '^  power +off$' "$work/show" && grep -Eq '^  status +off$' "$work/show" && grep -Eq '^  buzzer +off$' "$work/show" \
  || fail "show printed: $(cat "$work/show")"
[ "$(cat "$work/set.code")" = 0 ] || fail "set failed: $(cat "$work/set")"
grep -Eq '^  power +green$' "$work/set" && grep -Eq '^  status +yellow$' "$work/set" || fail "set printed: $(cat "$work/set")"
expected=$'chassis:green:power=255\nchassis:yellow:power=0\nchassis:multicolor:status=1\n0 1'
[ "$(cat "$work/written")" = "$expected" ] || fail "set wrote: $(cat "$work/written")"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if {l["name"]: l["colour"] for l in d["lights"]} == {"power": "yellow", "status": "yellow"} else 1)' \
  "$work/changed" || fail "a change on the testbed was not seen: $(cat "$work/changed")"
[ "$(cat "$work/refused.code")" = 2 ] && grep -q 'use off, green or yellow' "$work/refused" || fail "set power=blue: $(cat "$work/refused")"
[ "$(cat "$work/watch.code")" = 0 ] && [ "$(grep -c '^notification 3: UserElements$' "$work/watch")" = 2 ] \
  || fail "watch printed: $(cat "$work/watch")"
grep -q "^  power yellow → green$" "$work/watch" || fail "watch did not show the change on the testbed: $(cat "$work/watch")"
grep -q "^zqsim: /sys/class/leds/chassis:green:power/brightness holds 300, above max_brightness 255; read as 255$" "$work/watch" \
  || fail "watch's re-read did not see the change on the testbed: $(cat "$work/watch")"

# A plain folder of LEDs whose brightness files the user may not write. Root may write any file,
# so as root the set runs as the user nobody.
root="$work/leds"
for led in chassis:green:power chassis:yellow:power; do
  mkdir -p "$root/$led"
  echo 0 > "$root/$led/brightness"
  echo 255 > "$root/$led/max_brightness"
  chmod 0444 "$root/$led/brightness"
done
chmod -R a+rX "$work"
printf '{"leds": {"root": "%s"}}\n' "$root" > "$work/leds.json"
# The set's lock and state live in a folder of the user who runs it.
state="$work/state-of-the-user"
mkdir -m 0700 "$state"
as_other=()
if [ "$(id -u)" = 0 ]; then
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chown 65534:65534 "$state"
fi
code=0
env -u XDG_RUNTIME_DIR ZQSIM_STATE="$state/state.json" "${as_other[@]}" "$zqhost" set power=green --machine "$work/leds.json" \
  > "$work/denied" 2>&1 || code=$?
[ "$code" = 1 ] || fail "a denied set ended with $code: $(cat "$work/denied")"
# One line that names the file and the udev rule, with the expert's access-denied result.
[ "$(wc -l < "$work/denied")" = 1 ] \
  && grep -q "^zqhost: switching the lights: $root/chassis:yellow:power/brightness: this user may not write it .*packaging/udev/70-zqlyx-leds.rules.*0x80040383" "$work/denied" \
  || fail "a denied set printed: $(cat "$work/denied")"
echo "zqhost over LEDs: show, set, watch and a denied set behave"
