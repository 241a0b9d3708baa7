#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the console.
#
#   ./run.sh                  the console, connected to a virtual module
#   ./run.sh --speed 2 ...    the same; the options go to the virtual module
#                             (build/bin/nibp-sim --help lists them)
#   ./run.sh --no-sim         the console alone, for a real module
#
# The virtual module serves a pseudo-terminal that the console lists first
# in "串口设置" (through NIBP_EXTRA_PORTS), so "打开串口" connects to it. It
# stops when the console exits.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/ensure-packages.sh

with_sim=1
sim_args=()
for arg in "$@"; do
    case "$arg" in
        --no-sim) with_sim=0 ;;
        *) sim_args+=("$arg") ;;
    esac
done

# Chinese window texts need a CJK font to show.
ensure_packages "${BUILD_PACKAGES[@]}" fonts-wqy-microhei

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

if [ "$with_sim" -eq 0 ]; then
    exec build/bin/nibp-console
fi

coproc SIM { exec build/bin/nibp-sim ${sim_args[@]+"${sim_args[@]}"}; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The first line the virtual module prints is the path to open.
if ! read -r -t 10 sim_path <&"${SIM[0]}"; then
    echo "run.sh: the virtual module did not start" >&2
    exit 1
fi
echo "run.sh: virtual module on $sim_path; click \"打开串口\", then \"开启手动测量\"."

status=0
NIBP_EXTRA_PORTS="$sim_path${NIBP_EXTRA_PORTS:+:$NIBP_EXTRA_PORTS}" build/bin/nibp-console || status=$?
exit "$status"
