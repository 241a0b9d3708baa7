#!/usr/bin/env bash
# nibp-cli measure on many virtual modules at once: starts PORTS nibp-sim
# processes (time-scaled with SPEED, fixed results), runs one
# `nibp-cli measure` on all their ports for COUNT measurements each, and
# checks that every measurement was printed and stored with its result.
# Reports nibp-cli's CPU time (user + system) per port and per measurement,
# its peak RSS and the wall time, for ROUNDS rounds and their medians.
#
#   bench/cli_many_ports.sh [BUILD_DIR]     (default build)
#   PORTS=32 COUNT=5 SPEED=20 ROUNDS=3 bench/cli_many_ports.sh build
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages time

BUILD_DIR="${1:-build}"
PORTS="${PORTS:-32}"
COUNT="${COUNT:-5}"
SPEED="${SPEED:-20}"
ROUNDS="${ROUNDS:-3}"
. bench/simfleet.sh
sims_start 1 --systolic 120 --mean 93 --diastolic 80 --pulse 72

echo "nibp-cli measure: $PORTS ports, $COUNT measurements each, nibp-sim --speed $SPEED"
printf '%-6s %10s %14s %18s %10s %8s\n' round "wall s" "CPU ms/port" "CPU ms/measurement" "RSS MiB" recorded
: >"$work/figures"
for round in $(seq 1 "$ROUNDS"); do
    db="$work/round$round.sqlite"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
        "$CLI" measure "${ports[@]}" --count "$COUNT" --db "$db" --reference 120/80 \
        >"$work/rows.csv" 2>"$work/err" || { echo "nibp-cli failed:" >&2; cat "$work/err" >&2; exit 1; }
    rows=$(( $(grep -c ',result,' "$work/rows.csv") ))
    stored=$(( $("$CLI" export --db "$db" | grep -c ',result,') ))
    expected=$((PORTS * COUNT))
    if [[ "$rows" -ne "$expected" || "$stored" -ne "$expected" ]]; then
        echo "round $round: $rows rows printed and $stored stored with a result, $expected expected" >&2
        exit 1
    fi
    read -r wall user sys rss <"$work/time"
    cpu_ms=$(awk -v u="$user" -v s="$sys" 'BEGIN { print (u + s) * 1000 }')
    per_port=$(awk -v c="$cpu_ms" -v p="$PORTS" 'BEGIN { printf "%.1f", c / p }')
    per_measurement=$(awk -v c="$cpu_ms" -v n="$expected" 'BEGIN { printf "%.2f", c / n }')
    rss_mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
    printf '%-6s %10s %14s %18s %10s %8s\n' "$round" "$wall" "$per_port" "$per_measurement" "$rss_mib" "$stored"
    echo "$wall $per_port $per_measurement $rss_mib" >>"$work/figures"
done
printf '%-6s %10s %14s %18s %10s\n' median \
    "$(cut -d' ' -f1 "$work/figures" | median)" "$(cut -d' ' -f2 "$work/figures" | median)" \
    "$(cut -d' ' -f3 "$work/figures" | median)" "$(cut -d' ' -f4 "$work/figures" | median)"
