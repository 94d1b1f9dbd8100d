#!/usr/bin/env bash
# zqhost.exe serve under Wine against the kernel-mode test driver: over loopback HTTP, redfishtool
# lists the chassis and sets its indicator off and lit, and zqhost.exe show in another process
# sees each new state; the web page is served at / with its policy.
#
# Needs build/windows (the windows preset).
set -uo pipefail
cd "$(dirname "$0")/../.."
work="$(mktemp -d)"
windows="$PWD/build/windows/bin"
fail() { echo "wine serve test: $1" >&2; [ -f "$work/serve.err" ] && cat "$work/serve.err" >&2; exit 1; }
source tests/windows/wine_chassis.sh
[ -f "$windows/zqtestdrv.sys" ] || fail "$windows/zqtestdrv.sys is missing: build the windows preset first"

python3 - "$work/chassis.json" <<'PY'
import json, sys
light = lambda name, active: {"name": name, "kind": 2, "user": True, "states": ["off", "green", "yellow"], "active": active}
json.dump({"devices": [{"instanceId": "ROOT\\ZQTESTCHASSIS\\0000", "registry": {"BusProperties": {"busType": 7}},
                        "interfaces": [{"class": "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"},
                                       {"class": "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"}],
                        "chassis": {"elements": [light("Power", [1]), light("Status", [2]),
                                                 {"name": "Buzzer", "kind": 1, "user": True, "states": ["on"], "active": []}]}}]},
          open(sys.argv[1], "w"))
PY
install_chassis "$work/chassis.json"

password="$(head -c 18 /dev/urandom | base64)"
printf '%s\n' "$password" | (cd "$windows" && timeout 120 wine zqhost.exe serve --add-user ops --users 'C:\zqhost-users') \
  >"$work/add.out" 2>&1 || fail "--add-user failed: $(cat "$work/add.out")"
(cd "$windows" && exec wine zqhost.exe serve --listen 127.0.0.1:0 --users 'C:\zqhost-users') >"$work/serve.out" 2>"$work/serve.err" &
for _ in $(seq 1 300); do grep -q listening "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
line="$(tr -d '\r' <"$work/serve.out" | head -1)"
port="$(echo "$line" | sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p')"
id="$(echo "$line" | sed -n 's|.*(chassis /redfish/v1/Chassis/\(.*\))|\1|p')"
[ -n "$port" ] && [ -n "$id" ] || fail "zqhost.exe serve did not start: $line"
echo "zqhost.exe serve: $line"

R=(redfishtool -r "127.0.0.1:$port" -u ops -p "$password" -S Never)
listed="$(timeout 60 "${R[@]}" Chassis list)" || fail "redfishtool Chassis list failed"
echo "$listed" | grep -q "\"Id\": \"$id\"" || fail "redfishtool listed: $listed"
echo "redfishtool Chassis list: chassis $id"
page="$(curl -sS -D "$work/page.headers" "http://127.0.0.1:$port/")" || fail "GET / failed"
echo "$page" | grep -q '<script src="/ui/app.js"' && grep -qi "^Content-Security-Policy: default-src 'self'" "$work/page.headers" \
  || fail "the web page was not served at / with its policy: $(cat "$work/page.headers")"
echo "GET /: the web page, with its Content-Security-Policy"
shown() { (cd "$windows" && timeout 120 wine zqhost.exe show) | tr -d '\r' | awk '$1 == "Power" {print $2}'; }
for wanted in Off:off Lit:yellow; do
  timeout 60 "${R[@]}" Chassis -I "$id" setIndicatorLed "${wanted%%:*}" >/dev/null || fail "setIndicatorLed ${wanted%%:*} failed"
  now="$(shown)"
  [ "$now" = "${wanted##*:}" ] || fail "after setIndicatorLed ${wanted%%:*}, zqhost.exe show has Power $now"
  echo "redfishtool setIndicatorLed ${wanted%%:*}: zqhost.exe show has Power $now"
done
echo "wine serve test: passed"
