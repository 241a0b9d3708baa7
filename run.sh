#!/usr/bin/env bash
# Installs what is missing, builds the console and the virtual module into
# build/ and starts them.
#
#   ./run.sh                  the console, connected to a virtual module
#   ./run.sh --speed 2 ...    the same; the options go to the virtual module
#                             (build/bin/nibp-sim --help lists them)
#   ./run.sh --no-sim         the console alone, for a real module
#
# The virtual module serves a pseudo-terminal that the console lists first
# in "串口设置" (through NIBP_EXTRA_PORTS), so "打开串口" connects to it. It
# stops when the console exits (build/bin/nibp-console-sim does this).
#
# Only these programs are built, quietly; the build's output goes to
# build/run-build.log. When nothing changed, the build takes a moment.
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

# Chinese window texts need CJK fonts to show.
ensure_packages "${BUILD_PACKAGES[@]}" "${FONT_PACKAGES[@]}" fonts-wqy-microhei

log=build/run-build.log
echo "run.sh: building nibp-console and nibp-sim in build/ (full log: $log)"
mkdir -p build
if ! {
    if [ ! -f build/CMakeCache.txt ]; then
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build build -j"$(nproc)" --target nibp-console nibp-sim
} >"$log" 2>&1; then
    tail -n 25 "$log" >&2
    echo "run.sh: the build failed; the full log is $log" >&2
    exit 1
fi

if [ "$with_sim" -eq 0 ]; then
    exec build/bin/nibp-console
fi
exec build/bin/nibp-console-sim ${sim_args[@]+"${sim_args[@]}"}
