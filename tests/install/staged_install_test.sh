#!/usr/bin/env bash
# `cmake --install` into a staging prefix, moved elsewhere, run with the build tree out of reach:
# an empty tmpfs is mounted over it in a mount namespace of this test's own. Shows that every file
# lands in its place, that the binaries find each other by relative RUNPATHs and the tool finds the
# plug-in without the build tree, and that show, set, serve and the bash completion work from the
# staged prefix.
#
# usage: staged_install_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/stage" >"$work/install.log"
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
expected=(
  bin/zqhost
  "$libdir/zqhost/libzqlyxVexaExpert.so"
  "$libdir/zqhost/libzqplatform.so"
  lib/systemd/system/zqhost-serve.service
  lib/udev/rules.d/70-zqlyx-leds.rules
  share/man/man1/zqhost.1.gz
  share/man/man8/zqhost-serve.8.gz
  share/bash-completion/completions/zqhost
  share/doc/zqhost/CHANGELOG.md
)
for file in "${expected[@]}"; do
  [ -f "$work/stage/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
for page in man1/zqhost.1.gz man8/zqhost-serve.8.gz; do
  zcat "$work/stage/share/man/$page" | grep -q '^\.TH' || { echo "$page is no manual page" >&2; exit 1; }
done
# No absolute RUNPATH into the build tree: only paths relative to the binary itself.
for binary in bin/zqhost "$libdir/zqhost/libzqlyxVexaExpert.so"; do
  runpath="$(readelf -d "$work/stage/$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  case "$runpath" in
    '$ORIGIN'*) ;;
    *) echo "$binary has the RUNPATH \"$runpath\"" >&2; exit 1 ;;
  esac
  if grep -q '^/' <<<"${runpath//:/$'\n'}"; then echo "$binary has an absolute RUNPATH: $runpath" >&2; exit 1; fi
done
bash -n "$work/stage/share/bash-completion/completions/zqhost"

mv "$work/stage" "$work/moved"
cat >"$work/run.sh" <<'RUN'
set -euo pipefail
build="$1" prefix="$2" work="$3"
mount -t tmpfs none "$build"
[ -z "$(ls -A "$build")" ]
export ZQSIM_STATE="$work/state.json" ZQSIM_MACHINE= ZQSIM_QUIET=1
zqhost="$prefix/bin/zqhost"
"$zqhost" --version | grep -Eq '^zqhost [0-9]+\.[0-9]+'
"$zqhost" show | grep -q '^Lights'
"$zqhost" set Access=green >/dev/null
"$zqhost" show --json | grep -q '"green"'
"$zqhost" show | grep -Eq '^  Access +green$'
printf 'staged-password-1\n' | "$zqhost" serve --add-user ops --users "$work/users" >/dev/null
"$zqhost" serve --listen 127.0.0.1:0 --users "$work/users" >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
for _ in $(seq 100); do grep -q listening "$work/serve.out" && break; sleep 0.1; done
url="$(sed -n 's/.*listening on \(http:[^ ]*\)\/redfish\/v1\/ (chassis \([^)]*\)).*/\1\2/p' "$work/serve.out")"
code="$(curl -s -o "$work/chassis.json" -w '%{http_code}' -u ops:staged-password-1 "$url")"
kill "$serve"
wait "$serve"
[ "$code" = 200 ] || { echo "GET $url answered $code" >&2; cat "$work/serve.err" >&2; exit 1; }
grep -q '"Access"' "$work/chassis.json"

# The installed completion, as bash calls it, on the installed tool: commands, options, lights.
source "$prefix/share/bash-completion/completions/zqhost"
compopt() { :; }  # only valid inside a completion that bash itself runs
complete_line() {
  COMP_WORDS=("$zqhost" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _zqhost
  echo "${COMPREPLY[*]}"
}
[ "$(complete_line se)" = "set serve" ] || { echo "completion of se: $(complete_line se)" >&2; exit 1; }
[ "$(complete_line set A)" = "Access=" ] || { echo "completion of set A: $(complete_line set A)" >&2; exit 1; }
[ "$(complete_line set Access=g)" = "Access=green" ] || { echo "completion of set Access=g: $(complete_line set Access=g)" >&2; exit 1; }
[ "$(complete_line serve --metrics)" = "--metrics-open-on-loopback" ] || { echo "completion of serve --metrics" >&2; exit 1; }
RUN
# A user namespace where this user may make one; root needs none. Where neither is allowed the
# test is skipped (exit 77), except under CI=true, where it fails.
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "staged install: this user may not make a mount namespace to hide the build tree" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
"${namespace[@]}" bash "$work/run.sh" "$build" "$work/moved" "$work"
echo "staged install: ${#expected[@]} files in place, show, set and serve ran without the build tree"
