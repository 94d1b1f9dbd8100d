#!/usr/bin/env bash
# host_bench.exe under Wine against the test driver: for each chassis size, a fresh prefix with
# the chassis of that many lights installed as a real device is, then every benchmark that runs on
# that chassis (the others skip themselves); the runs of all sizes land in one JSON report of
# Google Benchmark's format, and each operation's ratio to its floor and each thread benchmark's
# calls per second, against one thread, are printed.
#
# usage: tests/windows/wine_bench.sh [--repetitions N] [--min-time SECONDS] [--filter REGEX]
#                                    [--interleave] [--out FILE] [LIGHTS ...]
#        (by default 1 repetition, 0.01 s, every benchmark, build/windows/bench/report.json,
#        2 16 256 4094 lights; --interleave runs the repetitions of every benchmark in a random
#        order, so that a busy spell of a shared machine falls on all of them alike)
# Needs build/windows (the windows preset).
set -uo pipefail
cd "$(dirname "$0")/../.."
repetitions=1
min_time=0.01
filter=.
interleave=false
out=build/windows/bench/report.json
sizes=()
fail() { echo "wine bench: $1" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --repetitions) repetitions="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    --filter) filter="$2"; shift 2 ;;
    --interleave) interleave=true; shift ;;
    --out) out="$2"; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) fail "unknown option $1" ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(2 16 256 4094)
windows="$PWD/build/windows/bin"
[ -f "$windows/host_bench.exe" ] || fail "$windows/host_bench.exe is missing: build the windows preset first"
work="$(mktemp -d)"
source tests/windows/wine_chassis.sh

for lights in "${sizes[@]}"; do
  (cd "$windows" && timeout 120 wine host_bench.exe --chassis "$lights") 2>/dev/null | tr -d '\r' >"$work/chassis-$lights.json" ||
    fail "host_bench.exe --chassis $lights failed"
  install_chassis "$work/chassis-$lights.json"
  echo "wine bench: $lights lights installed, running the benchmarks"
  (cd "$windows" && timeout 3600 wine host_bench.exe --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_min_time="$min_time" --benchmark_filter="$filter" \
    --benchmark_enable_random_interleaving="$interleave" --benchmark_format=json) \
    2>"$work/bench-$lights.err" | tr -d '\r' >"$work/bench-$lights.json" ||
    fail "host_bench.exe on $lights lights failed: $(tr -d '\r' <"$work/bench-$lights.err")"
done

# One report: the context of the first run, and every benchmark that was not skipped, once (those
# that need no chassis run on every one).
mkdir -p "$(dirname "$out")"
python3 - "$out" "$work"/bench-*.json <<'PY' || fail "the reports could not be merged"
import json, sys
out, runs = sys.argv[1], [json.load(open(path)) for path in sys.argv[2:]]
benchmarks, seen = [], set()
for b in (b for run in runs for b in run["benchmarks"] if not b.get("error_occurred")):
    if b["name"] not in seen:
        seen.add(b["name"])
        benchmarks.append(b)
if not benchmarks:
    sys.exit("no benchmark ran")
json.dump({"context": runs[0]["context"], "benchmarks": benchmarks}, open(out, "w"), indent=1)
medians = [b for b in benchmarks if b.get("aggregate_name", "median") == "median"]
# Calls per second from every thread together, and against the same benchmark on one thread.
one_thread = {b["run_name"].rsplit("/threads:", 1)[0]: b["items_per_second"] for b in medians
              if b["run_name"].endswith("/threads:1") and "items_per_second" in b}
for b in sorted(medians, key=lambda b: (b["run_name"].rsplit("/threads:", 1)[0], int(b.get("threads", 1)))):
    if "vs_floor" in b:
        print(f"  {b['run_name']}: {b['vs_floor']:.2f} of its floor ({b['requests']:.0f} requests, floor {b['floor_us']:.0f} us)")
    elif "/threads:" in b["run_name"] and "items_per_second" in b:
        one = one_thread.get(b["run_name"].rsplit("/threads:", 1)[0])
        against = f", {b['items_per_second'] / one:.1f} times one thread" if one else ""
        print(f"  {b['run_name']}: {b['items_per_second'] / 1e6:.2f} million per second{against}")
PY
echo "wine bench: report in $out"
