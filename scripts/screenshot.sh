#!/usr/bin/env bash
# Takes docs/screenshot.png: the real console on a virtual X display (Xvfb),
# connected to the virtual module nibp-sim, after a person's clicks on
# "打开串口" and "开启手动测量".
#
#   scripts/screenshot.sh             the measurement caught half-way down
#                                     the deflation steps (no results yet: a
#                                     measurement starts without them)
#   scripts/screenshot.sh --finished  the measurement run to its end: the
#                                     curve shows the whole inflation, the
#                                     stepwise deflation and the dump, and
#                                     the results are filled in
#
# Environment: BUILD_DIR (default build), OUT (default docs/screenshot.png),
# KEEP_LOGS=1 keeps the logs of the run.
#
# The module's seed and results are fixed, so reruns give the same picture
# up to a sample or two of timing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
. scripts/gui-session.sh

during=1
for arg in "$@"; do
    case "$arg" in
        --finished) during=0 ;;
        *) echo "usage: $0 [--finished]" >&2; exit 2 ;;
    esac
done

BUILD_DIR="${BUILD_DIR:-build}"
OUT="${OUT:-docs/screenshot.png}"

# imagemagick: `import` captures the window, `convert` checks the picture.
ensure_packages "${BUILD_PACKAGES[@]}" "${GUI_PACKAGES[@]}" imagemagick

# Build only what is missing or out of date; an existing build directory
# keeps its own configuration.
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" -j"$(nproc)" --target nibp-console nibp-sim

# The module at its default rate, 5 cuff pressure frames per second of
# module time, at which a whole measurement (about 31 s: inflation to
# 170 mmHg, 13 deflation steps, the dump) takes about 160 samples and fits
# the curve's 0..200 key axis. Fixed seed and results so that reruns agree;
# 5 times faster than real time, which changes nothing on the curve.
SPEED=5
SIM_OPTIONS=(--seed 1 --speed "$SPEED"
             --systolic 120 --mean 93 --diastolic 80 --pulse 72)

session_init
trap session_cleanup EXIT

start_xvfb 1280x800x24
start_sim "$BUILD_DIR/bin/nibp-sim" "${SIM_OPTIONS[@]}"
start_console "$BUILD_DIR/bin/nibp-console"

open_port
start_measurement

if ((during)); then
    # 20 s of module time: inflated (8.5 s) and 7 of the 13 steps down.
    # The module's own clock sets the shape, so this wait is a time, not a
    # guess at a condition.
    sleep "$(awk -v s="$SPEED" 'BEGIN { print 20 / s }')"
else
    wait_until 60 "the measurement to finish" at_least "$SIM_LOG" "measurement finished" 1
    # The console shows the results of the status frame at its next 500 ms
    # display refresh.
    sleep 1.2
fi

mkdir -p "$(dirname "$OUT")"
import -window "$CONSOLE_WIN" "$OUT"

# The curve is drawn in pure blue; a window that has not painted it (a
# blank or black capture) has next to no blue pixels.
blue="$(convert "$OUT" -alpha off -fill black -fuzz 20% +opaque '#0000ff' -fill white -opaque '#0000ff' \
        -colorspace gray -format '%[fx:round(mean*w*h)]' info:)"
((blue > 150)) || die "$OUT shows no curve ($blue blue pixels)"

say "wrote $OUT ($(identify -format '%wx%h' "$OUT"), curve of $blue blue pixels)"
