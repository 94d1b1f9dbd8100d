#!/usr/bin/env bash
# Smoke test of the Windows build under Wine, which has no chassis driver: zqhost.exe loads the
# DLL, the object answers its five interfaces, and Initialize fails cleanly with E_FAIL; then the
# unit tests that need no driver run.
set -uo pipefail
cd "$(dirname "$0")/../.."
prefix="$(mktemp -d)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -w >/dev/null 2>&1; rm -rf "$prefix"' EXIT

output="$(timeout 300 wine build/windows/bin/zqhost.exe info 2>&1 | tr -d '\r')"
code=$?
echo "$output"
fail() { echo "wine smoke test: $1" >&2; exit 1; }
[ "$code" -eq 1 ] || fail "zqhost.exe info exited with $code, expected 1"
for interface in IqvSysExpertInfo IqvSysExpert IqvSysExpert2 IqvSysExpertPlugPlay IqvSysExpertDiagnostic; do
  grep -q " $interface\b" <<<"$output" || fail "the object did not answer $interface"
done
grep -q "E_FAIL (0x80004005)" <<<"$output" || fail "Initialize did not fail with E_FAIL"

# The unit tests of the subsystems that need no driver: COM model, errors, checked integers.
timeout 300 wine build/windows/bin/windows_unit_tests.exe || fail "the unit tests failed under Wine"
echo "wine smoke test: passed"
