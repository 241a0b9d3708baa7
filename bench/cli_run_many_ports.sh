#!/usr/bin/env bash
# nibp-cli run on many virtual modules at once: starts PORTS nibp-sim
# processes (time-scaled with SPEED, each with its reference meter and the
# plan's calibration levels), runs ONE `nibp-cli run` of a line-end plan
# (static accuracy at 0, 50 ... 300 rising and falling, leak, one
# measurement with its time limits) on all their ports, every unit's JUnit,
# JSON and PDF reports written and its run stored in a SQLite file, and
# checks that every unit finished with a verdict and every report is there.
# Reports the wall time, nibp-cli's CPU time (user + system) per unit and its
# peak RSS, for ROUNDS rounds and their medians.
#
# The plan is the shipped line-end plan with every time divided by SPEED
# (the modules run SPEED times faster, the plan's times are the bench's
# clock), a 10 s plateau window (3 s in the shipped plan) and a 20 s leak
# fit (60 s); the limits are those of the shipped plan, in module time. One meter serves every unit, as on one manifold: the first
# module's. The virtual modules are no manifold, though: each holds its own
# levels, on its own time, so static accuracy comes first, when every module
# starts its calibration on the same command round, from an empty cuff
# (after the leak test, one module still dumping its cuff while another
# holds 0 mmHg reads as an error at 0 mmHg).
#
#   bench/cli_run_many_ports.sh [BUILD_DIR]     (default build)
#   PORTS=32 SPEED=40 ROUNDS=3 bench/cli_run_many_ports.sh build
#   KEEP=1 ...     keeps the plan, the reports and the stores of every round
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages time

BUILD_DIR="${1:-build}"
PORTS="${PORTS:-32}"
SPEED="${SPEED:-40}"
ROUNDS="${ROUNDS:-3}"
. bench/simfleet.sh

# Module time in seconds as bench seconds.
scaled() { awk -v s="$1" -v k="$SPEED" 'BEGIN { printf "%.4g", s / k }'; }

# Module side: a 20 s hold per calibration level, a 30 s leak test hold.
levels="0,50,100,150,200,250,300,250,200,150,100,50,0"
calibrationHold=20
leakHold=30
cat >"$work/plan.json" <<EOF
{
  "name": "Production line-end test at speed $SPEED",
  "version": "1.0",
  "steps": [
    {
      "procedure": "static-accuracy",
      "title": "Static accuracy",
      "timeout": $(scaled 3600),
      "rising": [0, 50, 100, 150, 200, 250, 300],
      "falling": [300, 250, 200, 150, 100, 50, 0],
      "window": $(scaled 10),
      "tolerance": 0.5,
      "matchRange": 10,
      "limits": { "maxError": 3 }
    },
    {
      "procedure": "leak",
      "title": "Air leakage",
      "timeout": $(scaled 1200),
      "settlingTime": $(scaled 2),
      "fitTime": $(scaled 20),
      "minimumFitTime": $(scaled 5),
      "minimumHoldPressure": 200,
      "limits": { "maxLeakRate": $(awk -v k="$SPEED" 'BEGIN { print 6 * k }') }
    },
    {
      "procedure": "measurement",
      "title": "Measurement time limits",
      "timeout": $(scaled 1200),
      "checks": ["overpressure", "inflation-time", "rapid-exhaust"],
      "deflatedPressure": 15,
      "minimumStartPressure": 100,
      "endAtPressure": 150,
      "limits": {
        "maxPressure": 300,
        "maxReleaseTime": $(scaled 4),
        "maxInflationTime": $(scaled 180),
        "maxExhaustTime": $(scaled 10)
      }
    }
  ]
}
EOF

sims_start 2 --systolic 120 --mean 93 --diastolic 80 --pulse 72 --reference-port \
    --calibration-levels "$levels" --calibration-hold "$calibrationHold" --leak-test-hold "$leakHold"
serials=()
for i in $(seq 1 "$PORTS"); do serials+=("SN$(printf '%03d' "$i")"); done
meter="$(sed -n 2p "$work/sim1.out")"
serialList="$(IFS=,; echo "${serials[*]}")"

count() { find "$1" -name "$2" -type f 2>/dev/null | wc -l; }

echo "nibp-cli run: $PORTS units, static accuracy (14 points) + leak + one measurement, nibp-sim --speed $SPEED"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %8s %14s %10s %8s %8s %8s\n' round "wall s" "CPU s/unit" "RSS MiB" passed reports stored
: >"$work/figures"
for round in $(seq 1 "$ROUNDS"); do
    out="$work/round$round"
    mkdir -p "$out"
    status=0
    /usr/bin/time -f "%e %U %S %M" -o "$out/time" \
        "$CLI" run "$work/plan.json" "${ports[@]}" --serial "$serialList" --operator bench --station bench \
        --reference-port "$meter" --junit "$out/junit.xml" --json "$out/json" --pdf "$out/pdf" \
        --db "$out/runs.sqlite" >"$out/results" 2>"$out/err" || status=$?
    passed=$(awk -F'\t' '$3 == "pass"' "$out/results" | wc -l)
    finished=$(awk -F'\t' '$3 == "pass" || $3 == "fail"' "$out/results" | wc -l)
    suites=$(grep -c '<testsuite ' "$out/junit.xml" || true)
    reports=$(( $(count "$out/json" '*.json') + $(count "$out/pdf" '*.pdf') + suites ))
    stored=$(( $("$CLI" report --runs --db "$out/runs.sqlite" | wc -l) - 1 ))
    if [[ "$finished" -ne "$PORTS" || "$reports" -ne $((3 * PORTS)) || "$stored" -ne "$PORTS" ]]; then
        echo "round $round: nibp-cli exit $status; $finished of $PORTS units finished, $reports of $((3 * PORTS)) reports, $stored runs stored" >&2
        grep -v $'\tpass$' "$out/results" >&2 || true
        tail -n 20 "$out/err" >&2
        exit 1
    fi
    read -r wall user sys rss < <(tail -n 1 "$out/time") # after "Command exited with ..."
    per_unit=$(awk -v u="$user" -v s="$sys" -v p="$PORTS" 'BEGIN { printf "%.3f", (u + s) / p }')
    rss_mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
    printf '%-6s %8s %14s %10s %8s %8s %8s\n' "$round" "$wall" "$per_unit" "$rss_mib" "$passed" "$reports" "$stored"
    echo "$wall $per_unit $rss_mib" >>"$work/figures"
    if [[ "$passed" -ne "$PORTS" ]]; then
        echo "round $round: not every unit passed:" >&2
        grep -v $'\tpass$' "$out/results" >&2 || true
    fi
done
printf '%-6s %8s %14s %10s\n' median \
    "$(cut -d' ' -f1 "$work/figures" | median)" "$(cut -d' ' -f2 "$work/figures" | median)" \
    "$(cut -d' ' -f3 "$work/figures" | median)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
