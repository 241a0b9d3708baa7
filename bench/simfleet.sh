# Shared by the nibp-cli benchmarks that run many virtual modules: sourced
# after BUILD_DIR, PORTS and SPEED are set. Gives CLI and SIM (built first),
# a scratch folder $work (removed at exit unless KEEP is set), sims_start
# and median.

CLI="$BUILD_DIR/bin/nibp-cli"
SIM="$BUILD_DIR/bin/nibp-sim"
[[ -x "$CLI" && -x "$SIM" ]] || { echo "build nibp-cli and nibp-sim first: cmake --build $BUILD_DIR --target nibp-cli nibp-sim" >&2; exit 2; }

work="$(mktemp -d)"
sims=()
cleanup() {
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [[ -n "${KEEP:-}" ]]; then echo "files kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# sims_start LINES [nibp-sim options...]: starts PORTS nibp-sim --speed SPEED
# --seed I with the options, waits for the first LINES lines each prints
# (its port, then its meter's with --reference-port) in $work/simI.out, and
# puts the ports in the array `ports`.
sims_start() {
    local lines="$1"
    shift
    ports=()
    local i port
    for i in $(seq 1 "$PORTS"); do
        "$SIM" --speed "$SPEED" --seed "$i" "$@" >"$work/sim$i.out" 2>/dev/null &
        sims+=("$!")
    done
    for i in $(seq 1 "$PORTS"); do
        for _ in $(seq 1 100); do [[ $(wc -l <"$work/sim$i.out") -ge "$lines" ]] && break; sleep 0.1; done
        port="$(sed -n 1p "$work/sim$i.out")"
        [[ -e "$port" ]] || { echo "nibp-sim $i printed no port" >&2; exit 1; }
        ports+=("$port")
    done
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
