#!/usr/bin/env bash
# Takes docs/testrun-accuracy.png and docs/testrun-verdict.png: the 测试流程
# window running the shipped line-end plan on the virtual module, with its
# reference meter, on a virtual X display: once in the middle of the static
# accuracy step, once at the verdict. The window's entries (plan, unit,
# reference, report folder) are put into a settings folder of this run's
# own, as if remembered from an earlier run (non-ASCII characters written
# as QSettings writes them, \xXXXX).
#
# Environment: BUILD_DIR (default build), KEEP_LOGS=1 keeps the logs,
# NO_BUILD=1 takes the programs as built.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
. scripts/gui-session.sh

BUILD_DIR="${BUILD_DIR:-build}"
OUT_DIR="${OUT_DIR:-docs}"
ensure_packages "${BUILD_PACKAGES[@]}" "${GUI_PACKAGES[@]}" imagemagick
[[ -n "${NO_BUILD:-}" ]] || cmake --build "$BUILD_DIR" --target nibp-console nibp-sim

session_init
trap session_cleanup EXIT
export XDG_CONFIG_HOME="$SESSION_DIR/config" XDG_DATA_HOME="$SESSION_DIR/data"
REPORTS="$SESSION_DIR/reports"
PLAN="$PWD/$BUILD_DIR/share/nibp-console/plans/line-end.json"
[[ -f "$PLAN" ]] || PLAN="$PWD/procedures/plans/line-end.json"

start_xvfb 1400x900x24
# The line-end plan's levels, each held 5 s for its 3 s plateau, at the
# module's own speed (the leak test's hold is then long enough to fit);
# 2 mmHg high, within the 3 mmHg limit.
start_sim "$BUILD_DIR/bin/nibp-sim" --offset 2 --reference-port \
    --calibration-levels 0,50,100,150,200,250,300,250,200,150,100,50,0 --calibration-hold 5
wait_until 30 "nibp-sim to print its meter's port" eval '(($(wc -l <"$SESSION_DIR/sim.out") >= 2))'
METER_PORT="$(sed -n 2p "$SESSION_DIR/sim.out")"

mkdir -p "$XDG_CONFIG_HOME/nibp"
cat >"$XDG_CONFIG_HOME/nibp/nibp-console.conf" <<CONF
[testRun]
plan=$PLAN
unitSerial=NIBP-2026-0147
operator=\x5f20\x4f1f
station=\x4ea7\x7ebf\x7ec8\x68c0 2
referenceInstrument=DPI 620 \x538b\x529b\x6821\x9a8c\x4eea\xff0c\x7f16\x53f7 1234
referenceDue=2027-06-30
referenceSource=meter
meterPort=$METER_PORT
reportFolder=$REPORTS
CONF

start_console "$BUILD_DIR/bin/nibp-console"
open_port

# 工具 → 测试流程: the menu bar from its first menu, three to the right (the
# menu opens on 通信监视器), three entries down.
xdotool mousemove --window "$CONSOLE_WIN" 15 8 click 1
sleep 0.5
xdotool key --window "$CONSOLE_WIN" Right Right Right
sleep 0.5
xdotool key Down Down Down Return
TESTRUN_WIN=""
wait_until 20 "the 测试流程 window" eval \
    'TESTRUN_WIN="$(xdotool search --onlyvisible --name "^测试流程$" 2>/dev/null | head -n1)"; [[ -n "$TESTRUN_WIN" ]]'
xdotool windowmove "$TESTRUN_WIN" 0 0
sleep 0.5

# 开始 sits at the left below the two entry groups, whose height the fonts
# decide: a few guesses down the left edge, each checked in the module's
# log (the plan's first step starts the leak test).
started=""
for y in 250 230 270 210 290 310 190; do
    xdotool mousemove --window "$TESTRUN_WIN" 50 "$y" click 1
    for _ in $(seq 20); do
        if at_least "$SIM_LOG" "command: StartLeakTest" 1; then started=1; break 2; fi
        sleep 0.1
    done
done
[[ -n "$started" ]] || die "clicking 开始 had no effect"
say "clicked 开始"

wait_until 120 "the static accuracy step" at_least "$SIM_LOG" "command: StartCalibration" 1
sleep 45 # the rising set points are filled up to about 250 mmHg
import -window "$TESTRUN_WIN" "$OUT_DIR/testrun-accuracy.png"
say "wrote $OUT_DIR/testrun-accuracy.png"

wait_until 300 "the run's certificate" eval 'compgen -G "$REPORTS/*.pdf" >/dev/null'
sleep 1
import -window "$TESTRUN_WIN" "$OUT_DIR/testrun-verdict.png"
say "wrote $OUT_DIR/testrun-verdict.png"
