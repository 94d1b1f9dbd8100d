#!/usr/bin/env bash
# The Debian package on this machine, as an administrator meets it: installed with dpkg -i, the
# tool run, a login added as the unit's comment says, the unit's ExecStart run as the unit's user
# with the unit's environment and a GET made with that login, the unit checked by
# systemd-analyze verify, and a purge that leaves nothing behind. Needs root; run by .ci/run.
#
# usage: tests/package/package_test.sh PACKAGE.deb
set -euo pipefail
deb="$(realpath "$1")"
unit=/usr/lib/systemd/system/zqhost-serve.service
work="$(mktemp -d)"
serve=""
# After a failure: the service that still runs is stopped, the work folder removed.
cleanup() {
  set +e
  [ -z "$serve" ] || { kill "$serve"; wait "$serve"; } 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (it installs the package)"
if dpkg-query -W -f='${Status}' zqhost 2>/dev/null | grep -q 'ok installed'; then
  fail "zqhost is installed already; purge it first"
fi

leds_before=""
if getent group leds >/dev/null; then leds_before=yes; fi
dpkg -i "$deb"
getent group leds >/dev/null || fail "the package made no group leds for the udev rule"
dpkg-query -W -f='${Depends}\n' zqhost | grep -q 'libc6' || fail "no dependencies computed from the binaries"
getent passwd zqhost >/dev/null || fail "the package made no user zqhost"
[ "$(stat -c '%U:%G %a' /var/lib/zqhost-serve)" = "zqhost:zqhost 700" ] || fail "the state folder is not zqhost's alone"
# Installed, neither enabled nor started.
[ ! -e /etc/systemd/system/multi-user.target.wants/zqhost-serve.service ] || fail "the unit was enabled"

zqhost --version | grep -Eq '^zqhost [0-9]+\.[0-9]+' || fail "zqhost --version"
zqhost serve --version | grep -Eq '^zqhost serve [0-9]+\.[0-9]+' || fail "zqhost serve --version"
ZQSIM_STATE="$work/show-state.json" zqhost show | grep -q '^Lights' || fail "zqhost show"

# The login exactly as the unit's comment gives it, with NAME and the password filled in.
add_user="$(sed -n 's/^#   \(runuser .* --add-user NAME .*\)$/\1/p' "$unit")"
[ -n "$add_user" ] || fail "the unit's comment gives no command that adds a login"
printf 'package-test-password\n' | eval "${add_user/NAME/pkgtest}" >/dev/null

# ExecStart as the unit's user, in the unit's environment, on a free port in place of its own.
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
user="$(sed -n 's/^User=//p' "$unit")"
group="$(sed -n 's/^Group=//p' "$unit")"
read -r -a environment <<<"$(sed -n 's/^Environment=//p' "$unit")"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
command="${exec_start/127.0.0.1:8000/127.0.0.1:$port}"
[ "$command" != "$exec_start" ] || fail "ExecStart does not listen on 127.0.0.1:8000 as expected"
read -r -a argv <<<"$command"
cd /
# setpriv and env exec in turn, so that the process is the service's own and takes the signal.
setpriv --reuid "$user" --regid "$group" --init-groups -- env -i PATH=/usr/bin:/bin "${environment[@]}" "${argv[@]}" \
  >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
for _ in $(seq 100); do grep -q listening "$work/serve.out" && break; sleep 0.1; done
grep -q listening "$work/serve.out" || fail "the service did not start: $(cat "$work/serve.err")"
! grep -q 'made the user admin' "$work/serve.err" || fail "the service ignored the login added as the comment says"
code="$(curl -s -o "$work/chassis.json" -w '%{http_code}' -u pkgtest:package-test-password "http://127.0.0.1:$port/redfish/v1/Chassis")"
[ "$code" = 200 ] || fail "GET with the added login answered $code"
code="$(curl -s -o /dev/null -w '%{http_code}' -u pkgtest:wrong "http://127.0.0.1:$port/redfish/v1/Chassis")"
[ "$code" = 401 ] || fail "GET with a wrong password answered $code"
kill "$serve"
status=0
wait "$serve" || status=$?
serve=""
[ "$status" -eq 0 ] || fail "the service ended with $status on SIGTERM"

systemd-analyze verify "$unit"

dpkg --purge zqhost
left=()
for path in /usr/bin/zqhost /usr/lib/x86_64-linux-gnu/zqhost "$unit" /usr/lib/udev/rules.d/70-zqlyx-leds.rules \
            /usr/share/doc/zqhost /usr/share/man/man1/zqhost.1.gz /usr/share/bash-completion/completions/zqhost \
            /var/lib/zqhost-serve; do
  [ ! -e "$path" ] || left+=("$path")
done
getent passwd zqhost >/dev/null && left+=("user zqhost")
getent group zqhost >/dev/null && left+=("group zqhost")
dpkg-query -W zqhost >/dev/null 2>&1 && left+=("dpkg's record of zqhost")
[ -n "$leds_before" ] || ! getent group leds >/dev/null || left+=("group leds")
[ ${#left[@]} -eq 0 ] || fail "the purge left: ${left[*]}"
echo "package test: installed, ran, served the login added as the unit says, verified and purged clean"
